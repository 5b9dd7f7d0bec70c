// What the kill switch lets through (routeEndpoints) against what the proxy
// engine dials (its own settings parsers), for every outbound protocol the
// engine knows, on a sample of each and on variants of it that name servers
// in the other ways the route language has. Wherever the engine loads the
// document, the two lists must be the same.
#include <gtest/gtest.h>

#include <map>

#include "proxy/config/config.h"
#include "proxy/protocols.h"
#include "service/proxy_document.h"
#include "service/net/servers.h"

namespace tvpn {
namespace {

// One outbound per protocol, with more than one server where it takes
// several (VLESS as the Stealth route has it, over "reality"). A new
// protocol needs its sample here: the test fails until then.
const std::map<std::string_view, const char*> kSamples = {
    {"freedom", R"({"protocol":"freedom","settings":{}})"},
    {"blackhole", R"({"protocol":"blackhole","settings":{}})"},
    {"socks", R"({"protocol":"socks","settings":{"servers":[{"address":"192.0.2.1","port":1080},
        {"address":"2001:db8::1","port":1081,"users":[{"user":"u","pass":"p"}]}]}})"},
    {"http", R"({"protocol":"http","settings":{"servers":[{"address":"192.0.2.2","port":3128},
        {"address":"192.0.2.3","port":3129}]}})"},
    {"wireguard", R"({"protocol":"wireguard","settings":{"secretKey":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
        "address":["10.0.0.2/32"],"peers":[
        {"publicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","endpoint":"192.0.2.4:51820"},
        {"publicKey":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=","endpoint":"[2001:db8::4]:51821"}]}})"},
    {"vless", R"({"protocol":"vless","settings":{"vnext":[
        {"address":"192.0.2.5","port":443,"users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","encryption":"none"}]},
        {"address":"2001:db8::5","port":8443,"users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","encryption":"none"}]}]},
        "streamSettings":{"security":"reality","realitySettings":{"serverName":"www.example.test",
        "publicKey":"eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo","shortId":"0123"}}})"},
    {"vmess", R"({"protocol":"vmess","settings":{"vnext":[
        {"address":"192.0.2.6","port":443,"users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","security":"aes-128-gcm"}]},
        {"address":"2001:db8::6","port":8443,"users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","alterId":0}]}]}})"},
    {"trojan", R"({"protocol":"trojan","settings":{"servers":[{"address":"192.0.2.5","port":443,"password":"p"},
        {"address":"2001:db8::5","port":8443,"password":"q"}]},"streamSettings":{"security":"tls"}})"},
    {"shadowsocks", R"({"protocol":"shadowsocks","settings":{"servers":[
        {"address":"192.0.2.6","port":8388,"method":"aes-128-gcm","password":"p"},
        {"address":"192.0.2.7","port":8389,"method":"chacha20-ietf-poly1305","password":"q"}]}})"},
    {"dns", R"({"protocol":"dns","settings":{"address":"192.0.2.8","port":53}})"},
};

// A change to an outbound's settings that might make the two sides differ.
struct Variant {
  const char* name;
  void (*apply)(Json& settings);
};

void firstServerPort(Json& settings, const Json& port) {
  for (const char* list : {"servers", "vnext"})
    if (settings.contains(list) && settings[list].is_array() && !settings[list].empty()) settings[list][0]["port"] = port;
}

const Variant kVariants[] = {
    {"as written", [](Json&) {}},
    {"a port in text", [](Json& s) { firstServerPort(s, "443"); }},
    {"a port with a fraction", [](Json& s) { firstServerPort(s, 443.5); }},
    {"an address of the settings' own", [](Json& s) {
       s["address"] = "192.0.2.90";
       s["port"] = 90;
     }},
    {"a vnext list", [](Json& s) { s["vnext"] = parseJson(R"([{"address":"192.0.2.91","port":91}])").value(); }},
    {"a servers list", [](Json& s) { s["servers"] = parseJson(R"([{"address":"192.0.2.92","port":92}])").value(); }},
};

std::vector<std::string> admitted(const std::string& panel) {
  std::vector<std::string> out;
  auto endpoints = routeEndpoints(panel);
  if (!endpoints) {
    EXPECT_EQ(endpoints.error().message, "no server address in the route");
    return out;
  }
  for (const Endpoint& e : *endpoints) out.push_back(ipText(e.ip) + " " + std::to_string(e.port));
  return out;
}

std::vector<std::string> dialed(const proxy::Config& config) {
  std::vector<std::string> out;
  for (const auto& s : proxy::dialedServers(config)) {
    auto ip = parseIpLiteral(s.host);
    out.push_back((ip ? ipText(*ip) : s.host) + " " + std::to_string(s.port));
  }
  return out;
}

TEST(DialedServers, KillSwitchAdmitsExactlyWhatTheEngineDials) {
  for (const auto& protocol : proxy::outboundProtocols()) {
    auto sample = kSamples.find(protocol.name);
    if (sample == kSamples.end()) {
      ADD_FAILURE() << "no sample outbound for protocol \"" << protocol.name << "\": add one to kSamples";
      continue;
    }
    for (const Variant& v : kVariants) {
      Json outbound = parseJson(sample->second).value();
      v.apply(outbound["settings"]);
      // Behind a freedom outbound: some protocols cannot come first.
      std::string panel = Json{{"outbounds", Json::array({Json{{"protocol", "freedom"}}, outbound})}}.dump();
      auto document = buildConfig(1080, panel, {});
      ASSERT_TRUE(document) << document.error().message;
      auto config = proxy::load(*document);
      std::string where = std::string(protocol.name) + ", " + v.name;
      if (!config) {
        EXPECT_NE(&v, &kVariants[0]) << where << ": the sample must load: " << config.error().message;
        continue;  // refused: the engine dials nothing
      }
      EXPECT_EQ(dialed(**config), admitted(panel)) << where;
    }
  }
}

}  // namespace
}  // namespace tvpn
