#include "proxy/stack/packet.h"

#include <gtest/gtest.h>

#include "packets.h"

namespace tvpn::proxy::stack {
namespace {

using testing::Bytes;

// IPv4 with 4 bytes of options, TCP SYN 10.0.0.1:40000 -> 192.0.2.7:443.
const Bytes kIpv4OptionsSyn = {
    0x46, 0x00, 0x00, 0x2c,  // version 4, IHL 6 (24 bytes), total length 44
    0x00, 0x01, 0x40, 0x00,  // id 1, DF, offset 0
    0x40, 0x06, 0x00, 0x00,  // TTL 64, TCP, checksum (unchecked)
    10, 0, 0, 1,             // source
    192, 0, 2, 7,            // destination
    0x01, 0x01, 0x01, 0x00,  // options: NOP NOP NOP EOL
    0x9c, 0x40, 0x01, 0xbb,  // ports 40000 -> 443
    0x00, 0x00, 0x00, 0x64,  // seq 100
    0x00, 0x00, 0x00, 0x00,  // ack 0
    0x50, 0x02, 0xfa, 0xf0,  // data offset 5, SYN, window 64240
    0x00, 0x00, 0x00, 0x00,  // checksum, urgent
    0xde, 0xad,              // trailing link padding, not part of the datagram
};

// IPv6, hop-by-hop options (8 bytes), destination options (8), UDP
// fd00::1:5353 -> fd00::2:53, 4 bytes of payload.
const Bytes kIpv6ExtensionsUdp = {
    0x60, 0x00, 0x00, 0x00,  // version 6
    0x00, 0x1c, 0x00, 0x40,  // payload length 28, next header hop-by-hop, hop limit 64
    0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // source fd00::1
    0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,  // destination fd00::2
    60, 0, 1, 4, 0, 0, 0, 0,    // hop-by-hop: next destination options, PadN
    17, 0, 1, 4, 0, 0, 0, 0,    // destination options: next UDP, PadN
    0x14, 0xe9, 0x00, 0x35,     // ports 5353 -> 53
    0x00, 0x0c, 0x00, 0x00,     // length 12, checksum
    'a', 'b', 'c', 'd',
};

TEST(PacketParse, Ipv4WithOptionsAndPadding) {
  Bytes b = kIpv4OptionsSyn;
  Packet p;
  ASSERT_EQ(parsePacket(b.data(), b.size(), p), Parse::Ok);
  EXPECT_EQ(p.len, 44u);  // padding trimmed
  EXPECT_EQ(p.l4, 24);
  EXPECT_EQ(p.proto, kTcp);
  EXPECT_EQ(toString(p.src), "10.0.0.1");
  EXPECT_EQ(toString(p.dst), "192.0.2.7");
  EXPECT_EQ(p.sport, 40000);
  EXPECT_EQ(p.dport, 443);
  EXPECT_EQ(p.seq, 100u);
  EXPECT_EQ(p.flags, kSyn);
  EXPECT_EQ(p.payloadLen(), 0u);
}

TEST(PacketParse, Ipv6ExtensionHeadersAreWalked) {
  Bytes b = kIpv6ExtensionsUdp;
  Packet p;
  ASSERT_EQ(parsePacket(b.data(), b.size(), p), Parse::Ok);
  EXPECT_EQ(p.proto, kUdp);
  EXPECT_EQ(p.l4, 56);
  EXPECT_EQ(p.sport, 5353);
  EXPECT_EQ(p.dport, 53);
  EXPECT_EQ(p.payloadLen(), 4u);
  EXPECT_EQ(toString(p.dst), "fd00::2");
}

struct Broken {
  const char* name;
  Bytes base;
  std::vector<std::pair<size_t, uint8_t>> pokes;  // byte changes
  size_t cut;                                     // keep this many bytes (0: all)
  Parse want;
};

TEST(PacketParse, MalformedPacketsAreRejected) {
  const Broken cases[] = {
      {"version 5", kIpv4OptionsSyn, {{0, 0x56}}, 0, Parse::BadHeader},
      {"IHL below 5", kIpv4OptionsSyn, {{0, 0x44}}, 0, Parse::BadHeader},
      {"IHL past total length", kIpv4OptionsSyn, {{0, 0x4f}}, 0, Parse::BadHeader},
      {"total length past the end", kIpv4OptionsSyn, {{3, 0x40}}, 0, Parse::Truncated},
      {"total length below header", kIpv4OptionsSyn, {{3, 0x10}}, 0, Parse::BadHeader},
      {"more fragments", kIpv4OptionsSyn, {{6, 0x20}}, 0, Parse::Fragment},
      {"fragment offset", kIpv4OptionsSyn, {{6, 0x00}, {7, 0x10}}, 0, Parse::Fragment},
      {"TCP header cut", kIpv4OptionsSyn, {{3, 0x20}}, 0, Parse::Truncated},
      {"TCP data offset 4", kIpv4OptionsSyn, {{36, 0x40}}, 0, Parse::BadHeader},
      {"TCP data offset past end", kIpv4OptionsSyn, {{36, 0xf0}}, 0, Parse::Truncated},
      {"unknown protocol", kIpv4OptionsSyn, {{9, 132}}, 0, Parse::Unsupported},
      {"ICMPv6 in IPv4", kIpv4OptionsSyn, {{9, kIcmp6}}, 0, Parse::Unsupported},
      {"IPv6 header cut", kIpv6ExtensionsUdp, {}, 39, Parse::Truncated},
      {"IPv6 payload length past end", kIpv6ExtensionsUdp, {{5, 0x40}}, 0, Parse::Truncated},
      {"extension length past end", kIpv6ExtensionsUdp, {{41, 9}}, 0, Parse::Truncated},
      {"fragment header", kIpv6ExtensionsUdp, {{48, 44}}, 0, Parse::Fragment},
      {"ESP", kIpv6ExtensionsUdp, {{48, 50}}, 0, Parse::Unsupported},
      {"no next header", kIpv6ExtensionsUdp, {{6, 59}}, 0, Parse::Unsupported},
      {"routing with segments left", kIpv6ExtensionsUdp, {{48, 43}, {57, 0}, {59, 1}}, 0, Parse::Unsupported},
      {"UDP length below 8", kIpv6ExtensionsUdp, {{61, 4}}, 0, Parse::BadHeader},
      {"UDP length past end", kIpv6ExtensionsUdp, {{61, 40}}, 0, Parse::Truncated},
  };
  for (const Broken& c : cases) {
    Bytes b = c.base;
    for (auto [at, v] : c.pokes) b[at] = v;
    if (c.cut) b.resize(c.cut);
    Packet p;
    EXPECT_EQ(parsePacket(b.data(), b.size(), p), c.want) << c.name;
  }
  Packet p;
  EXPECT_EQ(parsePacket(nullptr, 0, p), Parse::Truncated);
}

TEST(PacketParse, ExtensionHeaderChainIsBounded) {
  // Nine destination-options headers in a row: more than we walk.
  Bytes b(40 + 9 * 8 + 8, 0);
  b[0] = 0x60;
  store16(&b[4], uint16_t(b.size() - 40));
  b[6] = 60;
  for (int i = 0; i < 9; ++i) b[40 + i * 8] = 60;
  Packet p;
  EXPECT_EQ(parsePacket(b.data(), b.size(), p), Parse::Unsupported);
}

}  // namespace
}  // namespace tvpn::proxy::stack
