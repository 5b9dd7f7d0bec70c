/*
 * Fills a routing table with nested networks and checks that a lookup returns the peer of the
 * longest matching prefix, per address family, before and after a peer is removed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "proxy/wireguard/allowed_ips.h"

namespace tvpn::wireguard {
namespace {

TEST(WireguardAllowedIps, LongestPrefixWins) {
  AllowedIps table;
  // Made-up addresses serve as peers and are only compared, so the table must not dereference
  // them.
  auto* all = reinterpret_cast<Peer*>(1);
  auto* office = reinterpret_cast<Peer*>(2);
  auto* host = reinterpret_cast<Peer*>(3);
  table.insert(*IpNetwork::parse("0.0.0.0/0"), all);
  table.insert(*IpNetwork::parse("10.20.0.0/16"), office);
  table.insert(*IpNetwork::parse("10.20.30.40/32"), host);
  table.insert(*IpNetwork::parse("fd00::/8"), office);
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
