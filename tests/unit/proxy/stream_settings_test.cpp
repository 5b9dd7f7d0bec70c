// "streamSettings" as load() reads them: the networks and members it takes,
// and what it refuses, by name, with the outbound's place.
#include <gtest/gtest.h>

#include <string>

#include "proxy/config/config.h"
#include "proxy/engine.h"

namespace tvpn::proxy {
namespace {

std::string socksWith(const std::string& stream) {
  return R"({"outbounds":[{"protocol":"socks","tag":"proxy","settings":{"servers":[{"address":"a","port":1}]},)"
         R"("streamSettings":)" + stream + "}]}";
}

TEST(StreamSettings, AcceptsTheNetworksAndIgnoresTuning) {
  const char* accepted[] = {
      R"({})",
      R"({"network":"tcp","tcpSettings":{"header":{"type":"none"}}})",
      R"({"network":"raw","security":"none"})",
      R"({"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"path":["/a","/b"],"headers":{"Host":["x.test"],"Pragma":"no-cache"}}}}})",
      R"({"network":"ws","wsSettings":{"path":"/ws?x=1","headers":{"Host":"cdn.test","User-Agent":"t"}}})",
      R"({"network":"ws","wsSettings":{"path":"nested/ws","host":"cdn.test"}})",
      R"({"network":"httpupgrade","httpupgradeSettings":{"path":"/up","host":"cdn.test"}})",
      R"({"network":"ws","sockopt":{"tcpFastOpen":true,"mark":0,"tcpKeepAliveInterval":30}})",
      R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"cdn.test"},"wsSettings":{"path":"/"}})",
      R"({"network":"h2","security":"tls","httpSettings":{"host":["a.test","b.test"],"path":"/h2"}})",
      R"({"network":"http","security":"tls","httpSettings":{"host":"a.test","read_idle_timeout":10}})",
      R"({"network":"grpc","grpcSettings":{"serviceName":"svc","idle_timeout":60,"user_agent":"x"}})",
      R"({"network":"grpc","security":"tls","grpcSettings":{"serviceName":"svc","authority":"a.test"}})",
  };
  for (const char* s : accepted) {
    auto config = load(socksWith(s));
    EXPECT_TRUE(config) << s << ": " << config.error().message;
  }
}

TEST(StreamSettings, RefusesWhatChangesTheWireByName) {
  struct Case {
    const char* stream;
    const char* error;
  };
  const Case cases[] = {
      {R"({"network":"kcp"})", R"(streamSettings: network: "kcp" is not supported)"},
      {R"({"network":"tcp","tcpSettings":{"header":{"type":"srtp"}}})",
       R"(streamSettings: tcpSettings: header: type: "srtp" is not supported)"},
      {R"({"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"headers":{"Host":"a\r\nb"}}}}})",
       R"(streamSettings: tcpSettings: header: request: headers: "Host": must be a header name with a text or a list of texts)"},
      {R"({"network":"ws","wsSettings":{"path":"/ws?ed=2048"}})",
       R"(streamSettings: wsSettings: path: early data ("?ed=") is not supported)"},
      {R"({"network":"ws","wsSettings":{"maxEarlyData":2048}})",
       "streamSettings: wsSettings: maxEarlyData: early data is not supported"},
      {R"({"network":"ws","wsSettings":{"path":"/a b"}})",
       "streamSettings: wsSettings: path: must be a text of printable characters without spaces"},
      {R"({"network":"ws","wsSettings":{"headers":{"X-A":"1\r\nEvil: 2"}}})",
       "streamSettings: wsSettings: headers: X-A: must be a text of printable characters"},
      {R"({"network":"ws","wsSettings":{"headers":{"Upgrade":"h2c"}}})",
       "streamSettings: wsSettings: headers: Upgrade: set by the engine"},
      {R"({"network":"httpupgrade","httpupgradeSettings":{"host":"a\nb"}})",
       "streamSettings: httpupgradeSettings: host: must be a text of printable characters without spaces"},
      {R"({"sockopt":{"mark":255}})", "streamSettings: sockopt: mark: not supported (the engine picks the interface)"},
      {R"({"sockopt":{"interface":"eth1"}})",
       "streamSettings: sockopt: interface: not supported (the engine picks the interface)"},
      {R"({"sockopt":{"dialerProxy":"other"}})", "streamSettings: sockopt: dialerProxy: not supported"},
      {R"({"network":"h2","httpSettings":{"path":"/h2"}})", R"(streamSettings: network: "http" needs security "tls")"},
      {R"({"network":"h2","security":"tls","httpSettings":{"headers":{"X":["1"]}}})",
       "streamSettings: httpSettings: headers: not supported"},
      {R"({"network":"h2","security":"tls","httpSettings":{"host":["a b"]}})",
       "streamSettings: httpSettings: host: must be names of printable characters without spaces"},
      {R"({"network":"grpc","grpcSettings":{"serviceName":"svc","multiMode":true}})",
       "streamSettings: grpcSettings: multiMode: not supported"},
      {R"({"network":"grpc","grpcSettings":{"serviceName":"/custom/path"}})",
       R"(streamSettings: grpcSettings: serviceName: must be a name of printable characters without spaces or "/")"},
  };
  for (const auto& c : cases) {
    auto config = load(socksWith(c.stream));
    ASSERT_FALSE(config) << c.stream;
    EXPECT_EQ(config.error().message, std::string(R"(outbound 1 (tag "proxy"): )") + c.error) << c.stream;
  }
}

}  // namespace
}  // namespace tvpn::proxy
