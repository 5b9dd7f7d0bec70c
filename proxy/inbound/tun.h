#pragma once
// "tun" inbound: creates the interface named in its settings
// (config/tun_settings.h), installs its routes, and turns its packets into
// flows for the router. Owned by the packet-path work; this header is the
// seam the protocol table calls.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::unique_ptr<Inbound>> createTunInbound(const InboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
