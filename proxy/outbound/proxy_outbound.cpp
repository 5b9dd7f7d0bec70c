#include "proxy/outbound/proxy_outbound.h"

#include "proxy/config/fields.h"
#include "proxy/outbound/stream_settings.h"

namespace tvpn::proxy {
namespace {

class ProxyOutbound : public Outbound {
 public:
  ProxyOutbound(Runtime& runtime, ProxyServer server, MakeHandshake make)
      : runtime_(runtime), server_(std::move(server)), make_(std::move(make)) {}

  std::unique_ptr<Dial> connectTcp(const Destination& to, DialCallback done) override {
    return dialThroughProxy(runtime_, server_.host, server_.port, make_(server_, to), std::move(done));
  }
  bool takesNames() const override { return true; }

 private:
  Runtime& runtime_;
  ProxyServer server_;
  MakeHandshake make_;
};

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseProxySettings(const Json& outbound) {
  auto settings = objectMember(outbound, "settings");
  if (!settings) return settings.error();
  auto servers = parseServers(*settings);
  if (!servers) return within("settings", servers.error());
  if (auto s = requirePlainTcp(outbound); !s) return s.error();
  auto out = std::make_shared<ProxySettings>();
  out->servers = std::move(*servers);
  return std::shared_ptr<const ProtocolSettings>(out);
}

std::string proxyTargetHost(const Destination& to) {
  if (!to.domain.empty()) return to.domain;
  return to.ip ? to.ip->text() : std::string();
}

std::unique_ptr<Outbound> makeProxyOutbound(Runtime& runtime, const ProxySettings& settings, MakeHandshake make) {
  return std::make_unique<ProxyOutbound>(runtime, settings.servers.front(), std::move(make));
}

}  // namespace tvpn::proxy
