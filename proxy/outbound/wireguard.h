#pragma once
// "wireguard" outbound: a user-space WireGuard tunnel. Owned by the
// WireGuard work; this header is the seam the protocol table calls.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::shared_ptr<const ProtocolSettings>> parseWireguard(const Json& outbound);
Result<std::unique_ptr<Outbound>> createWireguard(const OutboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
