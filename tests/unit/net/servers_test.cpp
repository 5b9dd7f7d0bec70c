// Reading the servers out of a route's outbounds (address literals only, so
// nothing is looked up; names are covered by the integration tests).
#include <gtest/gtest.h>

#include "service/net/servers.h"

namespace tvpn {
namespace {

std::vector<Json> outbounds(const char* text) { return parseJson(text).value().get<std::vector<Json>>(); }

std::string listed(const std::vector<HostPort>& servers) {
  std::string out;
  for (const HostPort& s : servers) out += s.host + " " + std::to_string(s.port) + "\n";
  return out;
}

TEST(OutboundServers, EveryProtocolRule) {
  struct Case {
    const char* name;
    const char* outbounds;
    const char* servers;
  };
  const Case cases[] = {
      {"wireguard peers, bracketed IPv6, no port, bad port, non-object peer",
       R"([{"protocol":"wireguard","settings":{"peers":[
            {"endpoint":"192.0.2.1:51820"},{"endpoint":"[2001:db8::5]:51821"},
            {"endpoint":"192.0.2.2"},{"endpoint":"192.0.2.3:x1"},{"endpoint":"2001:db8::6:51820"},
            7,{"endpoint":5},{"endpoint":"wg.example.test:443"}]}}])",
       "192.0.2.1 51820\n2001:db8::5 51821\nwg.example.test 443\n"},
      {"settings address first, then vnext, then servers",
       R"([{"protocol":"vless","settings":{
            "servers":[{"address":"192.0.2.30","port":30}],
            "vnext":[{"address":"192.0.2.20","port":20},{"address":"192.0.2.21","port":"21"},
                     {"address":"192.0.2.22","port":0},{"address":"","port":22},{"port":23},"x"],
            "address":"192.0.2.10","port":10.9}}])",
       "192.0.2.10 10\n192.0.2.20 20\n192.0.2.30 30\n"},
      {"no protocol at all is a server protocol",
       R"([{"settings":{"address":"192.0.2.40","port":40}}])", "192.0.2.40 40\n"},
      {"serverless protocols and outbounds without settings object are skipped",
       R"([{"protocol":"freedom","settings":{"address":"192.0.2.1","port":1}},
           {"protocol":"blackhole","settings":{}},{"protocol":"dns","settings":{"address":"192.0.2.2","port":53}},
           {"protocol":"socks","settings":[{"address":"192.0.2.3","port":3}]},
           {"protocol":"socks"},"text",
           {"protocol":"trojan","settings":{"servers":[{"address":"192.0.2.50","port":443}]}}])",
       "192.0.2.50 443\n"},
      {"outbound order is kept",
       R"([{"protocol":"shadowsocks","settings":{"servers":[{"address":"192.0.2.60","port":8388}]}},
           {"protocol":"wireguard","settings":{"peers":[{"endpoint":"192.0.2.61:51820"}]}}])",
       "192.0.2.60 8388\n192.0.2.61 51820\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(outboundServers(outbounds(c.outbounds))), c.servers) << c.name;
}

TEST(RouteEndpoints, LiteralsNeedNoLookup) {
  auto endpoints = routeEndpoints(
      R"({"outbounds":[{"protocol":"wireguard","settings":{"peers":[{"endpoint":"[::ffff:192.0.2.9]:51820"}]}},
          {"protocol":"vless","settings":{"vnext":[{"address":"2001:db8::9","port":443}]}}],"routing":{}})");
  ASSERT_TRUE(endpoints) << endpoints.error().message;
  ASSERT_EQ(endpoints->size(), 2u);
  EXPECT_EQ(ipText((*endpoints)[0].ip), "192.0.2.9");
  EXPECT_EQ((*endpoints)[0].port, 51820);
  EXPECT_EQ(ipText((*endpoints)[1].ip), "2001:db8::9");
  EXPECT_EQ((*endpoints)[1].port, 443);
}

TEST(RouteEndpoints, ConfigurationsWithoutServers) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"outbounds":[{"protocol":"freedom","settings":{}},{"protocol":"blackhole","settings":{}},
          {"protocol":"dns","settings":{}}]})", "no server address in the route"},
      {R"({"outbounds":[]})", "config has no outbounds"},
      {R"({"dns":{}})", "config has no outbounds"},
  };
  for (const auto& [config, error] : cases) {
    auto endpoints = routeEndpoints(config);
    ASSERT_FALSE(endpoints) << config;
    EXPECT_EQ(endpoints.error().message, error);
  }
  auto endpoints = routeEndpoints("[]");
  ASSERT_FALSE(endpoints);
  EXPECT_EQ(endpoints.error().message.rfind("config: ", 0), 0u) << endpoints.error().message;
}

}  // namespace
}  // namespace tvpn
