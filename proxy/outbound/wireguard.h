#pragma once
// "wireguard" outbound: a user-space WireGuard tunnel (proxy/wireguard/) on a
// UDP socket bound to the physical interface. UDP sessions travel as packets
// from this computer's tunnel address; TCP streams use the client stack.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::shared_ptr<const ProtocolSettings>> parseWireguard(const Json& outbound);
Result<std::unique_ptr<Outbound>> createWireguard(const OutboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
