#include <gtest/gtest.h>

#include "proxy/config/config.h"
#include "proxy/engine.h"
#include "proxy/routing/router.h"

namespace tvpn::proxy {
namespace {

class Nowhere : public Outbound {
 public:
  std::unique_ptr<Dial> connectTcp(const Destination&, DialCallback) override { return nullptr; }
};

Destination to(const char* ip, const char* domain = "") {
  Destination d;
  if (*ip) d.ip = IpAddress::parse(ip);
  d.domain = domain;
  d.port = 443;
  return d;
}

TEST(Router, FirstMatchingRuleElseFirstOutbound) {
  RoutingConfig routing;
  routing.rules.push_back({{*IpNetwork::parse("10.111.0.0/30"), *IpNetwork::parse("fd00:6f:1::/126")}, "BLOCK"});
  routing.rules.push_back({{*IpNetwork::parse("10.0.0.0/8")}, "other"});
  Nowhere a, b, c;
  auto router = Router::create(routing, {{"proxy", &a}, {"other", &b}, {"BLOCK", &c}});
  ASSERT_TRUE(router);
  struct {
    Destination d;
    const char* tag;
  } cases[] = {
      {to("10.111.0.2"), "BLOCK"},
      {to("10.111.0.4"), "other"},
      {to("fd00:6f:1::3"), "BLOCK"},
      {to("fd00:6f:1::4"), "proxy"},
      {to("1.1.1.1"), "proxy"},
      {to("", "example.test"), "proxy"},  // AsIs: names are not resolved for ip rules
      {to("10.1.2.3", "sniffed.test"), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ((*router)->routeTag(c.d), c.tag) << c.d.text();
}

TEST(Network, ContainsHonoursThePrefix) {
  auto net = *IpNetwork::parse("192.168.4.0/22");
  EXPECT_TRUE(net.contains(*IpAddress::parse("192.168.7.255")));
  EXPECT_FALSE(net.contains(*IpAddress::parse("192.168.8.0")));
  EXPECT_FALSE(net.contains(*IpAddress::parse("::ffff:192.168.4.1")));
  EXPECT_TRUE(IpNetwork::parse("::/0")->contains(*IpAddress::parse("2001:db8::1")));
  EXPECT_FALSE(IpNetwork::parse("10.0.0.0/x"));
  EXPECT_FALSE(IpNetwork::parse("10.0.0.0/"));
}

}  // namespace
}  // namespace tvpn::proxy
