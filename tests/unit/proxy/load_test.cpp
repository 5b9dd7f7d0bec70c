#include <gtest/gtest.h>

#include "proxy/config/config.h"
#include "proxy/engine.h"

namespace tvpn::proxy {
namespace {

std::string withOutbounds(const std::string& outbounds, const std::string& extra = "") {
  return R"({"inbounds":[{"tag":"probe-in","listen":"127.0.0.1","port":1080,"protocol":"socks",)"
         R"("settings":{"auth":"noauth","udp":false}}],"outbounds":)" +
         outbounds + extra + "}";
}

TEST(Load, AcceptsTheServiceDocument) {
  auto doc = R"({"inbounds":[{"protocol":"tun","settings":{"autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"],)"
             R"("gateway":["10.111.0.1/30","fd00:6f:1::1/126"],"mtu":1500,"name":"tembrinvpn0"},)"
             R"("sniffing":{"destOverride":["http","tls","quic"],"enabled":true},"tag":"tun-in"},)"
             R"({"listen":"127.0.0.1","port":40000,"protocol":"socks","settings":{"auth":"noauth","udp":false},"tag":"probe-in"}],)"
             R"("log":{"access":"none","loglevel":"warning"},)"
             R"("outbounds":[{"protocol":"freedom","tag":"direct","unknownMember":1},{"protocol":"blackhole","tag":"BLOCK"}],)"
             R"("routing":{"domainStrategy":"AsIs","rules":[{"ip":["10.111.0.0/30","fd00:6f:1::/126"],"outboundTag":"BLOCK","type":"field"}]}})";
  auto config = load(doc);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ((*config)->inbounds.size(), 2u);
  EXPECT_EQ((*config)->inbounds[0].protocol, "tun");
  EXPECT_TRUE((*config)->inbounds[0].sniffing.enabled);
  EXPECT_EQ((*config)->inbounds[1].port, 40000);
  ASSERT_EQ((*config)->outbounds.size(), 2u);
  EXPECT_EQ((*config)->routing.rules.at(0).ip.size(), 2u);
}

struct BadCase {
  const char* name;
  std::string document;
  std::string error;
};

TEST(Load, RefusesBadDocumentsNamingThePlace) {
  const BadCase cases[] = {
      {"not json", "{", "document: "},
      {"array", "[]", "document: must be a JSON object"},
      {"no outbounds", withOutbounds("[]"), "outbounds: must be a list of at least one outbound"},
      {"unknown protocol", withOutbounds(R"([{"protocol":"freedom"},{"tag":"proxy","protocol":"foo"}])"),
       "outbound 2 (tag \"proxy\"): unknown protocol \"foo\""},
      {"missing protocol", withOutbounds(R"([{"tag":"x"}])"), "outbound 1 (tag \"x\"): protocol: missing"},
      {"bad port", withOutbounds(R"([{"protocol":"socks","settings":{"servers":[{"address":"1.2.3.4","port":70000}]}}])"),
       "outbound 1: settings: servers 1: port: must be a number from 1 to 65535"},
      {"no server", withOutbounds(R"([{"protocol":"socks","settings":{"servers":[]}}])"),
       "outbound 1: settings: servers: must be a list of at least one server"},
      {"bad address", withOutbounds(R"([{"protocol":"http","settings":{"servers":[{"address":"","port":80}]}}])"),
       "outbound 1: settings: servers 1: address: must not be empty"},
      {"transport", withOutbounds(R"([{"protocol":"socks","settings":{"servers":[{"address":"a","port":1}]},"streamSettings":{"network":"kcp"}}])"),
       "outbound 1: streamSettings: network: \"kcp\" is not supported"},
      {"tls", withOutbounds(R"([{"protocol":"freedom","streamSettings":{"security":"tls"}}])"),
       "outbound 1: streamSettings: security: \"tls\" is not supported"},
      {"freedom strategy", withOutbounds(R"([{"protocol":"freedom","settings":{"domainStrategy":"Magic"}}])"),
       "outbound 1: settings: domainStrategy: \"Magic\" is not supported"},
      {"blackhole response", withOutbounds(R"([{"protocol":"blackhole","settings":{"response":{"type":"teapot"}}}])"),
       "outbound 1: settings: response: type: \"teapot\" is not supported"},
      {"duplicate tag", withOutbounds(R"([{"protocol":"freedom","tag":"a"},{"protocol":"blackhole","tag":"a"}])"),
       "outbound 2 (tag \"a\"): the tag is already used by outbound 1"},
      {"rule condition", withOutbounds(R"([{"protocol":"freedom"}])", R"(,"routing":{"rules":[{"type":"field","domain":["x"],"outboundTag":"a"}]})"),
       "routing rule 1: condition \"domain\" is not supported"},
      {"rule network", withOutbounds(R"([{"protocol":"freedom","tag":"a"}])", R"(,"routing":{"rules":[{"ip":["geoip:private"],"outboundTag":"a"}]})"),
       "routing rule 1: ip: \"geoip:private\" is not an IP network"},
      {"rule tag", withOutbounds(R"([{"protocol":"freedom","tag":"a"}])", R"(,"routing":{"rules":[{"ip":["10.0.0.0/8"],"outboundTag":"b"}]})"),
       "routing rule 1: no outbound has the tag \"b\""},
      {"strategy", withOutbounds(R"([{"protocol":"freedom"}])", R"(,"routing":{"domainStrategy":"IPIfNonMatch"})"),
       "routing: domainStrategy: \"IPIfNonMatch\" is not supported"},
      {"socks auth", R"({"inbounds":[{"protocol":"socks","port":1,"settings":{"auth":"password"}}],"outbounds":[{"protocol":"freedom"}]})",
       "inbound 1: settings: auth: \"password\" is not supported"},
      {"socks port", R"({"inbounds":[{"tag":"in","protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})",
       "inbound 1 (tag \"in\"): port: missing"},
      {"tun name", R"({"inbounds":[{"protocol":"tun","settings":{"name":"a-name-far-too-long","gateway":["10.0.0.1/30"]}}],"outbounds":[{"protocol":"freedom"}]})",
       "inbound 1: settings: name: \"a-name-far-too-long\" is not a valid interface name"},
      {"trojan password", withOutbounds(R"([{"protocol":"trojan","settings":{"servers":[{"address":"a","port":443}]}}])"),
       "outbound 1: settings: servers 1: password: missing"},
      {"trojan flow", withOutbounds(R"([{"protocol":"trojan","settings":{"servers":[{"address":"a","port":443,"password":"p","flow":"xtls-rprx-direct"}]}}])"),
       "outbound 1: settings: servers 1: flow: \"xtls-rprx-direct\" is not supported"},
      {"stream cipher", withOutbounds(R"([{"protocol":"shadowsocks","settings":{"servers":[{"address":"a","port":1,"method":"aes-256-cfb","password":"p"}]}}])"),
       "outbound 1: settings: servers 1: method: \"aes-256-cfb\" is not supported (only the AEAD methods: stream ciphers have no integrity)"},
      {"2022 method", withOutbounds(R"([{"protocol":"shadowsocks","settings":{"servers":[{"address":"a","port":1,"method":"2022-blake3-aes-128-gcm","password":"p"}]}}])"),
       "outbound 1: settings: servers 1: method: \"2022-blake3-aes-128-gcm\" is not supported (the 2022 methods are not implemented)"},
      {"servers in vnext", withOutbounds(R"([{"protocol":"shadowsocks","settings":{"vnext":[{"address":"a","port":1}]}}])"),
       "outbound 1: settings: vnext: not used by this protocol (servers names the servers)"},
      {"port in text", withOutbounds(R"([{"protocol":"trojan","settings":{"servers":[{"address":"a","port":"443","password":"p"}]}}])"),
       "outbound 1: settings: servers 1: port: must be a number from 1 to 65535"},
      {"dns first", withOutbounds(R"([{"protocol":"dns","tag":"dns-out"},{"protocol":"freedom"}])"),
       "outbound 1 (tag \"dns-out\"): a \"dns\" outbound cannot be the first: it has no server to carry the route's traffic"},
      {"tls member", withOutbounds(R"([{"protocol":"trojan","settings":{"servers":[{"address":"a","port":443,"password":"p"}]},"streamSettings":{"security":"tls","tlsSettings":{"minVersion":"1.3"}}}])"),
       "outbound 1: streamSettings: tlsSettings: \"minVersion\" is not supported"},
      {"tls pin", withOutbounds(R"([{"protocol":"trojan","settings":{"servers":[{"address":"a","port":443,"password":"p"}]},"streamSettings":{"security":"tls","tlsSettings":{"pinnedPeerCertificateChainSha256":["abc"]}}}])"),
       "outbound 1: streamSettings: tlsSettings: pinnedPeerCertificateChainSha256: each must be the base64 of a SHA-256 hash"},
      {"tun gateway", R"({"inbounds":[{"protocol":"tun","settings":{"name":"t0","gateway":["10.0.0.1/33"]}}],"outbounds":[{"protocol":"freedom"}]})",
       "inbound 1: settings: gateway: \"10.0.0.1/33\" is not an IP network"},
  };
  for (const auto& c : cases) {
    auto config = load(c.document);
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error().message.rfind(c.error, 0), 0u) << c.name << ": " << config.error().message;
  }
}

TEST(Load, NeverShowsSecrets) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"protocol":"socks","settings":{"servers":[{"address":"a","port":1,"users":[{"user":"u","pass":["hunter2-secret"]}]}]}}])",
       "pass"},
      {R"([{"protocol":"trojan","settings":{"servers":[{"address":"a","port":1,"password":["hunter2-secret"]}]}}])",
       "password"},
      {R"([{"protocol":"shadowsocks","settings":{"servers":[{"address":"a","port":1,"method":"aes-128-gcm","password":7,"x":"hunter2"}]}}])",
       "password"},
  };
  for (const auto& [outbounds, member] : cases) {
    auto config = load(withOutbounds(outbounds));
    ASSERT_FALSE(config) << outbounds;
    EXPECT_EQ(config.error().message.find("hunter2"), std::string::npos) << config.error().message;
    EXPECT_NE(config.error().message.find(member), std::string::npos) << config.error().message;
  }
}

}  // namespace
}  // namespace tvpn::proxy
