#include "proxy/stack/build.h"

#include <gtest/gtest.h>

#include "packets.h"

namespace tvpn::proxy::stack {
namespace {

using namespace testing;

TEST(Unreachable, QuotesTheDatagramFromItsDestination) {
  struct Case {
    Bytes in;
    Unreachable kind;
    uint8_t type, code;
    size_t quoted;
  } cases[] = {
      {udpPacket(key("10.111.0.1", 5000, "192.0.2.1", 443), "quic"), Unreachable::Port, 3, 3, 32},
      {udpPacket(key("10.111.0.1", 5000, "192.0.2.1", 443), std::string(1400, 'q')), Unreachable::Port, 3, 3,
       576 - 28},
      {udpPacket(key("fd00:6f:1::1", 5000, "2001:db8::1", 443), std::string(1400, 'q')), Unreachable::Port, 1, 4,
       1280 - 48},
      {tcpPacket(key("fd00:6f:1::1", 5000, "2001:db8::1", 80), kSyn), Unreachable::Host, 1, 3, 60},
  };
  for (Case& c : cases) {
    Bytes out(1500);
    Packet in = parsed(c.in);
    size_t n = buildUnreachable(in, c.kind, out.data(), out.size());
    ASSERT_GT(n, 0u);
    out.resize(n);
    ASSERT_TRUE(checksumsValid(out));
    Packet r = parsed(out);
    EXPECT_EQ(r.src, in.dst);
    EXPECT_EQ(r.dst, in.src);
    EXPECT_EQ(r.icmpType, c.type);
    EXPECT_EQ(r.icmpCode, c.code);
    EXPECT_EQ(r.l4Len() - 8, c.quoted);
    EXPECT_TRUE(std::equal(c.in.begin(), c.in.begin() + c.quoted, r.l4Data() + 8));
  }
}

TEST(Unreachable, NoErrorForErrorsOrNonUnicast) {
  Bytes out(1500);
  Bytes udp = udpPacket(key("10.111.0.1", 5000, "192.0.2.1", 443), "x");
  Packet u = parsed(udp);
  size_t n = buildUnreachable(u, Unreachable::Port, out.data(), out.size());
  Bytes icmpError(out.begin(), out.begin() + n);
  Packet e = parsed(icmpError);
  EXPECT_EQ(buildUnreachable(e, Unreachable::Port, out.data(), out.size()), 0u);
  for (const char* dst : {"255.255.255.255", "224.0.0.251"}) {
    Bytes b = udpPacket(key("10.111.0.1", 5353, dst, 5353), "x");
    EXPECT_EQ(buildUnreachable(parsed(b), Unreachable::Port, out.data(), out.size()), 0u) << dst;
  }
  Bytes ff = udpPacket(key("fd00::1", 1, "ff02::fb", 5353), "x");
  EXPECT_EQ(buildUnreachable(parsed(ff), Unreachable::Port, out.data(), out.size()), 0u);
  EXPECT_EQ(buildUnreachable(u, Unreachable::Port, out.data(), 40), 0u);  // does not fit
}

TEST(TooBig, NamesTheMtu) {
  struct Case {
    Bytes in;
    uint8_t type, code;
    uint32_t word;  // the second 32-bit word: v4 next-hop MTU in its low half, v6 the MTU
  } cases[] = {
      {udpPacket(key("10.111.0.1", 5000, "192.0.2.1", 443), std::string(1450, 'q')), 3, 4, 1420},
      {udpPacket(key("fd00:6f:1::1", 5000, "2001:db8::1", 443), std::string(1450, 'q')), 2, 0, 1420},
  };
  for (Case& c : cases) {
    Bytes out(1500);
    out.resize(buildTooBig(parsed(c.in), 1420, out.data(), out.size()));
    ASSERT_TRUE(checksumsValid(out));
    Packet r = parsed(out);
    EXPECT_EQ(r.icmpType, c.type);
    EXPECT_EQ(r.icmpCode, c.code);
    EXPECT_EQ(load32(r.l4Data() + 4), c.word);
  }
}

TEST(Reset, FollowsTheRulesForSegmentsWithAndWithoutAck) {
  Bytes out(100);
  Bytes syn = tcpPacket(key("10.111.0.1", 1, "192.0.2.1", 2), kSyn, 100, 0, "ab");
  size_t n = buildResetFor(parsed(syn), out.data(), out.size());
  Bytes r1(out.begin(), out.begin() + n);
  ASSERT_TRUE(checksumsValid(r1));
  EXPECT_EQ(parsed(r1).flags, kRst | kAck);
  EXPECT_EQ(parsed(r1).ack, 103u);  // SYN + 2 bytes
  Bytes ack = tcpPacket(key("10.111.0.1", 1, "192.0.2.1", 2), kAck | kFin, 100, 555);
  n = buildResetFor(parsed(ack), out.data(), out.size());
  Bytes r2(out.begin(), out.begin() + n);
  EXPECT_EQ(parsed(r2).flags, kRst);
  EXPECT_EQ(parsed(r2).seq, 555u);
}

}  // namespace
}  // namespace tvpn::proxy::stack
