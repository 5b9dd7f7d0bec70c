#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "proxy/wireguard/allowed_ips.h"

namespace tvpn::wireguard {
namespace {

TEST(WireguardAllowedIps, ParsePrefix) {
  struct Case {
    const char* text;
    bool ok;
    int bits;
    const char* address;  // after clearing host bits
  } cases[] = {
      {"10.0.0.0/8", true, 8, "10.0.0.0"},   {"10.1.2.3/8", true, 8, "10.0.0.0"},
      {"10.1.2.3/31", true, 31, "10.1.2.2"}, {"1.2.3.4", true, 32, "1.2.3.4"},
      {"0.0.0.0/0", true, 0, "0.0.0.0"},     {"fd00::1/64", true, 64, "fd00::"},
      {"::/0", true, 0, "::"},               {"fd00::7", true, 128, "fd00::7"},
      {"10.0.0.0/33", false, 0, ""},         {"fd00::/129", false, 0, ""},
      {"10.0.0.0/", false, 0, ""},           {"10.0.0.0/8x", false, 0, ""},
      {"10.0.0/8", false, 0, ""},            {"", false, 0, ""},
      {"host.example/8", false, 0, ""},
  };
  for (const Case& c : cases) {
    auto p = parsePrefix(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (!p) continue;
    EXPECT_EQ(p->bits, c.bits) << c.text;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(p->family, p->address, text, sizeof text);
    EXPECT_STREQ(text, c.address) << c.text;
  }
}

TEST(WireguardAllowedIps, LongestPrefixWins) {
  AllowedIps table;
  auto* all = reinterpret_cast<Peer*>(1);
  auto* office = reinterpret_cast<Peer*>(2);
  auto* host = reinterpret_cast<Peer*>(3);
  table.insert(*parsePrefix("0.0.0.0/0"), all);
  table.insert(*parsePrefix("10.20.0.0/16"), office);
  table.insert(*parsePrefix("10.20.30.40/32"), host);
  table.insert(*parsePrefix("fd00::/8"), office);
  auto lookup = [&](const char* text) {
    uint8_t a[16];
    int family = inet_pton(AF_INET, text, a) == 1 ? AF_INET : AF_INET6;
    inet_pton(family, text, a);
    return table.lookup(family, a);
  };
  EXPECT_EQ(lookup("10.20.30.40"), host);
  EXPECT_EQ(lookup("10.20.30.41"), office);
  EXPECT_EQ(lookup("10.21.0.1"), all);
  EXPECT_EQ(lookup("fd12::1"), office);
  EXPECT_EQ(lookup("fe80::1"), nullptr);  // no IPv6 default
  table.remove(office);
  EXPECT_EQ(lookup("10.20.30.41"), all);
  EXPECT_EQ(lookup("fd12::1"), nullptr);
}

}  // namespace
}  // namespace tvpn::wireguard
