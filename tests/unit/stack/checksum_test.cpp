#include <gtest/gtest.h>

#include <random>

#include "packets.h"
#include "proxy/stack/rewrite.h"
#include "proxy/stack/vnet.h"

namespace tvpn::proxy::stack {
namespace {

using namespace testing;

// The form the kernel hands us with NEEDS_CSUM: the transport checksum field
// holds the pseudo-header sum, not inverted.
void makePartial(Bytes& b) {
  Packet p = parsed(b);
  uint32_t s = pseudoSum(p.src.bytes, p.dst.bytes, p.src.size(), p.proto, uint32_t(p.l4Len()));
  store16(p.l4Data() + p.checksumOffset(), fold(s));
}

Vnet needsChecksum(const Packet& p) {
  Vnet v;
  v.flags = kVnetNeedsCsum;
  v.csumStart = p.l4;
  v.csumOffset = uint16_t(p.checksumOffset());
  return v;
}

struct Rewrite {
  Bytes packet;
  FlowKey to;
};

std::vector<Rewrite> rewrites() {
  return {
      {tcpPacket(key("10.0.0.1", 40000, "192.0.2.7", 443), kSyn | kAck, 7, 9, "hello"),
       key("10.111.0.2", 10001, "10.111.0.1", 33333)},
      {tcpPacket(key("fd00::1", 1, "2001:db8::ffff", 65535), kAck, 0xffffffff, 1, std::string(999, 'x')),
       key("fd00:6f:1::2", 65535, "fd00:6f:1::1", 1)},
      {udpPacket(key("10.0.0.1", 5353, "8.8.8.8", 53), "query"), key("255.255.255.254", 0, "0.0.0.0", 65535)},
      {udpPacket(key("fd00::1", 1234, "fd00::2", 4321), std::string(1, '\0')), key("::", 0, "ffff::ffff", 9)},
  };
}

// The word-at-a-time sum against the definition: big-endian 16-bit words,
// an odd last byte padded with zero, for every length and alignment.
TEST(Checksum, SumMatchesTheByteWiseDefinition) {
  std::mt19937 rng(3);
  std::vector<uint8_t> buf(80);
  for (auto& b : buf) b = uint8_t(rng());
  buf[0] = buf[1] = 0xff;
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; n + offset <= buf.size(); ++n) {
      for (uint32_t acc : {0u, 0xffffu, 0xfffffff0u}) {
        uint64_t want = acc;
        for (size_t i = 0; i < n; i += 2)
          want += uint32_t(buf[offset + i] << 8 | (i + 1 < n ? buf[offset + i + 1] : 0));
        // 0 and 0xffff are the same number in one's complement.
        EXPECT_EQ(want % 0xffff, fold(sumBytes(buf.data() + offset, n, acc)) % 0xffffu)
            << offset << " " << n << " " << acc;
      }
    }
  }
}

TEST(Checksum, IncrementalRewriteMatchesFullRecomputation) {
  for (Rewrite& r : rewrites()) {
    Packet p = parsed(r.packet);
    rewriteEndpoints(p, r.to.src, r.to.sport, r.to.dst, r.to.dport, false);
    EXPECT_TRUE(checksumsValid(r.packet)) << toString(r.to.src);
    EXPECT_EQ(parsed(r.packet).key(), r.to);
  }
}

TEST(Checksum, OffloadedPacketTakesOnlyTheAddressChange) {
  for (Rewrite& r : rewrites()) {
    makePartial(r.packet);
    Packet p = parsed(r.packet);
    rewriteEndpoints(p, r.to.src, r.to.sport, r.to.dst, r.to.dport, true);
    // What the kernel does later: sum the segment onto the field.
    Vnet v = needsChecksum(p);
    completeChecksum(p, v);
    EXPECT_TRUE(checksumsValid(r.packet)) << toString(r.to.src);
    EXPECT_FALSE(v.needsChecksum());
  }
}

TEST(Checksum, RandomRewritesStayValid) {
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    bool v6 = i % 2;
    Bytes b = tcpPacket(key(v6 ? "fd00::5" : "10.1.2.3", uint16_t(rng()), v6 ? "fd00::6" : "10.3.2.1", uint16_t(rng())),
                        kAck, rng(), rng(), std::string(rng() % 64, char(rng())));
    Packet p = parsed(b);
    IpAddr s = p.src, d = p.dst;
    for (size_t j = 0; j < s.size(); ++j) s.bytes[j] = uint8_t(rng()), d.bytes[j] = uint8_t(rng());
    rewriteEndpoints(p, s, uint16_t(rng()), d, uint16_t(rng()), false);
    ASSERT_TRUE(checksumsValid(b)) << i;
  }
}

TEST(Checksum, UdpWithoutChecksumStaysWithout) {
  Bytes b = udpPacket(key("10.0.0.1", 1, "10.0.0.2", 2), "x");
  store16(&b[26], 0);  // IPv4 UDP: 0 means "no checksum"
  Packet p = parsed(b);
  rewriteEndpoints(p, ip("10.9.9.9"), 3, ip("10.8.8.8"), 4, false);
  EXPECT_EQ(load16(&b[26]), 0);
}

// The packet path's one-address rewrite, for every protocol it carries; an
// ICMP error coming back also gets the address it quotes rewritten.
TEST(Checksum, AddressRewriteOfAnyProtocolStaysValid) {
  auto errorAbout = [](Bytes sent) {
    Bytes out(1500);
    out.resize(buildUnreachable(parsed(sent), Unreachable::Port, out.data(), out.size()));
    return out;
  };
  struct Case {
    Bytes packet;
    const char *tunnel, *local;
  } cases[] = {
      {tcpPacket(key("10.251.0.1", 443, "10.253.0.2", 40000), kSyn | kAck, 1, 2, "data"), "10.253.0.2", "10.111.0.1"},
      {udpPacket(key("fd51::1", 53, "fd53::2", 40000), "answer"), "fd53::2", "fd00:6f:1::1"},
      {errorAbout(udpPacket(key("10.253.0.2", 40000, "10.251.0.1", 53), "query")), "10.253.0.2", "10.111.0.1"},
      {errorAbout(tcpPacket(key("fd53::2", 40000, "fd51::1", 80), kSyn)), "fd53::2", "fd00:6f:1::1"},
  };
  for (Case& c : cases) {
    Packet p = parsed(c.packet);
    ASSERT_EQ(p.dst, ip(c.tunnel));
    rewriteAddress(p, false, ip(c.local));
    rewriteQuotedSource(p, ip(c.tunnel), ip(c.local));
    EXPECT_TRUE(checksumsValid(c.packet)) << c.local;
    Packet back = parsed(c.packet);
    EXPECT_EQ(back.dst, ip(c.local));
    if (back.proto == kIcmp || back.proto == kIcmp6) {
      Bytes quoted(back.l4Data() + 8, back.data + back.len);
      EXPECT_EQ(parsed(quoted).src, ip(c.local));
      if (back.version == 4) {
        EXPECT_EQ(fold(sumBytes(quoted.data(), 20)), 0xffff);
      }
    }
    rewriteAddress(back, true, ip(c.tunnel));
    EXPECT_TRUE(checksumsValid(c.packet)) << c.tunnel;
  }
}

TEST(MssClamp, LowersOnlyLargerValuesAndKeepsTheChecksum) {
  const Bytes aligned = {2, 4, 0x05, 0xb4, 1, 1, 4, 2};  // MSS 1460, NOP NOP SACK-permitted
  const Bytes odd = {1, 2, 4, 0x05, 0xb4, 1, 4, 2};       // NOP, MSS at an odd offset
  struct Case {
    Bytes options;
    uint8_t flags;
    uint16_t limit;
    bool changed;
  } cases[] = {
      {aligned, kSyn, 1380, true}, {odd, kSyn | kAck, 1380, true}, {aligned, kSyn, 1460, false},
      {aligned, kAck, 1000, false},  // not a SYN
      {{1, 1, 1, 0}, kSyn, 1000, false},  // no MSS option
      {{2, 0, 0, 0}, kSyn, 1000, false},  // broken option length
  };
  for (const Case& c : cases) {
    for (bool partial : {false, true}) {
      Bytes b = tcpPacket(key("10.0.0.1", 1, "10.0.0.2", 2), c.flags, 1, 0, "", c.options);
      if (partial) makePartial(b);
      Packet p = parsed(b);
      EXPECT_EQ(clampMss(p, c.limit, partial), c.changed);
      if (partial) {
        Vnet v = needsChecksum(p);
        completeChecksum(p, v);
      }
      EXPECT_TRUE(checksumsValid(b));
      if (c.changed) {
        size_t at = 40 + (c.options == odd ? 3 : 2);
        EXPECT_EQ(load16(&b[at]), c.limit);
      }
    }
  }
}

TEST(Gso, SuperPacketSplitsIntoValidSegments) {
  for (const char* src : {"10.0.0.1", "fd00::1"}) {
    bool v4 = src[0] == '1';
    std::string payload(3000, 'a');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
    Bytes b = tcpPacket(key(src, 1000, v4 ? "10.0.0.2" : "fd00::2", 80), kAck | kPsh | kFin | kCwr, 5000, 1, payload);
    makePartial(b);
    Packet p = parsed(b);
    Vnet v = needsChecksum(p);
    v.gsoType = v4 ? kGsoTcp4 : kGsoTcp6;
    v.gsoSize = 1400;
    ASSERT_TRUE(vnetFitsPacket(v, p));
    GsoSegmenter seg(p, v);
    Bytes out(2000);
    std::string joined;
    std::vector<uint8_t> flags;
    while (size_t n = seg.next(out.data(), out.size())) {
      Bytes s(out.begin(), out.begin() + n);
      ASSERT_TRUE(checksumsValid(s));
      Packet q = parsed(s);
      EXPECT_EQ(q.seq, 5000 + joined.size());
      joined.append(reinterpret_cast<char*>(q.data + q.payloadOffset()), q.payloadLen());
      flags.push_back(q.flags);
    }
    EXPECT_EQ(joined, payload);
    ASSERT_EQ(flags.size(), 3u);  // 1400 + 1400 + 200
    EXPECT_EQ(flags[0], kAck | kCwr);
    EXPECT_EQ(flags[1], kAck);
    EXPECT_EQ(flags[2], kAck | kPsh | kFin);
  }
}

TEST(Vnet, HeaderMustMatchItsPacket) {
  Bytes b = tcpPacket(key("10.0.0.1", 1, "10.0.0.2", 2), kAck, 1, 1, "data");
  Packet p = parsed(b);
  Vnet v = needsChecksum(p);
  EXPECT_TRUE(vnetFitsPacket(v, p));
  v.csumOffset = 6;  // the UDP offset on a TCP packet
  EXPECT_FALSE(vnetFitsPacket(v, p));
  v = needsChecksum(p);
  v.gsoType = kGsoTcp6;  // wrong family
  v.gsoSize = 100;
  EXPECT_FALSE(vnetFitsPacket(v, p));

  uint8_t raw[kVnetHeaderLen];
  Vnet w;
  w.gsoType = kGsoUdp;  // not enabled by us
  writeVnet(w, raw);
  EXPECT_FALSE(parseVnet(raw, sizeof raw, w));
  EXPECT_FALSE(parseVnet(raw, sizeof raw - 1, w));
  w = needsChecksum(p);
  w.gsoType = kGsoTcp4;
  w.gsoSize = 1448;
  writeVnet(w, raw);
  Vnet back;
  ASSERT_TRUE(parseVnet(raw, sizeof raw, back));
  EXPECT_EQ(back.gsoSize, 1448);
  EXPECT_EQ(back.csumStart, p.l4);
}

}  // namespace
}  // namespace tvpn::proxy::stack
