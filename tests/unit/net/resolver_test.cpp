// The service's own resolver on fixtures: the DNS messages it writes and
// reads, and the hosts and resolv.conf files it takes its answers and
// servers from. Queries to real servers are in the integration tests.
#include <gtest/gtest.h>

#include "service/net/dns_message.h"
#include "service/net/endpoint.h"
#include "service/net/host_files.h"

namespace tvpn {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string texts(const std::vector<Bytes>& addresses) {
  std::string out;
  for (const Bytes& ip : addresses) out += (out.empty() ? "" : " ") + ipText(ip);
  return out;
}

TEST(DnsQuery, OneRecursiveQuestion) {
  auto query = dnsQuery("Edge.Test.", kDnsTypeAaaa, 0x1234);
  ASSERT_TRUE(query) << query.error().message;
  const std::string want{
      "\x12\x34"                  // id
      "\x01\x00"                  // a query, recursion desired
      "\x00\x01\x00\x00\x00\x00\x00\x00"  // one question, no records
      "\x04" "edge" "\x04" "test" "\x00"  // the name, in lower case, no trailing dot
      "\x00\x1c"                  // AAAA
      "\x00\x01",                 // class IN
      27};
  EXPECT_EQ(*query, want);

  std::string over255;
  for (int i = 0; i < 5; ++i) over255 += std::string(60, 'a') + ".";
  for (const std::string& bad : std::vector<std::string>{"", ".", "a..test", "a b.test", "tab\t.test", std::string(64, 'a') + ".test", over255}) {
    EXPECT_FALSE(dnsQuery(bad, kDnsTypeA, 1)) << bad;
  }
  EXPECT_TRUE(dnsQuery(std::string(63, 'a') + ".test", kDnsTypeA, 1));
}

// The reply to "www.test" A: a CNAME to edge.test, whose addresses follow,
// with records the lookup must pass over.
const Bytes kReply = {
    0x12, 0x34,              // id
    0x81, 0x80,              // a response, recursion desired and available, no error
    0, 1, 0, 5, 0, 0, 0, 0,  // one question, five answers
    // 12: the question, www.test A IN ("test" at 16)
    3, 'w', 'w', 'w', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1,
    // 26: www.test (a pointer to 12) CNAME, 7 bytes: "edge" (at 38) and a pointer to "test"
    0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 7, 4, 'e', 'd', 'g', 'e', 0xc0, 16,
    // 45: edge.test (a pointer to 38) A 192.0.2.1
    0xc0, 38, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1,
    // EDGE.TEST written out, in capitals: A 192.0.2.2
    4, 'E', 'D', 'G', 'E', 4, 'T', 'E', 'S', 'T', 0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 2,
    // other.test, not on the way from www.test: A 192.0.2.9
    5, 'o', 't', 'h', 'e', 'r', 0xc0, 16, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 9,
    // www.test A with five bytes of data: no address
    0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 5, 1, 2, 3, 4, 5};

TEST(DnsReply, FollowsTheAliasToItsAddresses) {
  auto reply = parseDnsReply(kReply, "WWW.test.", kDnsTypeA, 0x1234);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->rcode, kDnsNoError);
  EXPECT_EQ(texts(reply->addresses), "192.0.2.1 192.0.2.2");

  Bytes missing = kReply;
  missing[3] = 0x83;  // the name does not exist
  missing[7] = 0;     // and no answers
  reply = parseDnsReply(missing, "www.test", kDnsTypeA, 0x1234);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->rcode, kDnsNameError);
  EXPECT_TRUE(reply->addresses.empty());
}

TEST(DnsReply, RefusesWhatIsNoReplyToTheQuestion) {
  struct Case {
    const char* name;
    size_t at;
    std::uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      {"another id", 1, 0x35, "reply to another query"},
      {"a query, not a reply", 2, 0x01, "reply to another query"},
      {"truncated", 2, 0x83, "reply truncated"},
      {"another question name", 13, 'e', "reply to another query"},
      {"two questions", 5, 2, "reply to another query"},
      {"an owner name pointing forward", 27, 45, "bad name pointer in reply"},
      {"a label with reserved bits", 16, 0x44, "bad label in reply"},
      {"a record longer than the message", 37, 200, "reply cut short"},
  };
  for (const Case& c : cases) {
    Bytes m = kReply;
    m[c.at] = c.value;
    auto reply = parseDnsReply(m, "www.test", kDnsTypeA, 0x1234);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().message, c.error) << c.name;
  }
  EXPECT_FALSE(parseDnsReply(kReply, "www.test", kDnsTypeAaaa, 0x1234)) << "another type";

  // Pointers that chase each other: the question's name points at a
  // pointer that points back at it.
  Bytes loop = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 14, 0xc0, 12, 0, 1, 0, 1};
  auto looped = parseDnsReply(loop, "www.test", kDnsTypeA, 0x1234);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message, "bad name pointer in reply");

  for (size_t size = 0; size < kReply.size(); ++size) {
    EXPECT_FALSE(parseDnsReply(std::span(kReply).first(size), "www.test", kDnsTypeA, 0x1234)) << size << " bytes";
  }
}

TEST(HostFiles, HostsAndNameServers) {
  const char* hosts =
      "127.0.0.1 localhost\n"
      "192.0.2.10\tBoth.Test both  # the first\n"
      "# 192.0.2.99 both.test\n"
      "2001:db8::10 both.test.\n"
      "not-an-address both.test\n"
      "192.0.2.11 v4.test\r\n"
      "192.0.2.12";
  EXPECT_EQ(texts(hostsAddresses(hosts, "both.test")), "192.0.2.10 2001:db8::10");
  EXPECT_EQ(texts(hostsAddresses(hosts, "BOTH.test.")), "192.0.2.10 2001:db8::10");
  EXPECT_EQ(texts(hostsAddresses(hosts, "v4.test")), "192.0.2.11");
  EXPECT_EQ(texts(hostsAddresses(hosts, "test")), "");
  EXPECT_EQ(texts(hostsAddresses(hosts, "")), "");

  const char* resolv =
      "# the host's own\n"
      "search example.test\n"
      "nameserver 10.0.0.53\n"
      "; nameserver 10.0.0.99\n"
      "nameserver   fe80::1%eth0\n"
      "nameserver bad\n"
      "nameserver\n"
      "options edns0\n"
      "nameserver 10.0.0.54 # third\n"
      "nameserver 10.0.0.55\n";
  EXPECT_EQ(texts(resolvConfServers(resolv)), "10.0.0.53 fe80::1 10.0.0.54");
  EXPECT_EQ(texts(resolvConfServers("")), "");
}

}  // namespace
}  // namespace tvpn
