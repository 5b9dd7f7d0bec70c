#pragma once
// What the "socks" and "http" outbounds share: their settings (a server
// list, plain TCP only) and the outbound that dials the first server and
// runs the protocol's handshake there.
#include <functional>
#include <memory>

#include "proxy/outbound/handshake.h"
#include "proxy/outbound/servers.h"
#include "proxy/protocols.h"

namespace tvpn::proxy {

struct ProxySettings : ProtocolSettings {
  std::vector<ProxyServer> servers;
};

Result<std::shared_ptr<const ProtocolSettings>> parseProxySettings(const Json& outbound);

// The destination as a proxy names it: the host name when there is one
// (sniffed or sent by the client), else the address.
std::string proxyTargetHost(const Destination& to);

using MakeHandshake = std::function<std::unique_ptr<HandshakeProtocol>(const ProxyServer&, const Destination&)>;
std::unique_ptr<Outbound> makeProxyOutbound(Runtime& runtime, const ProxySettings& settings, MakeHandshake make);

}  // namespace tvpn::proxy
