#pragma once
// "freedom": straight to the destination, through the physical interface.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::shared_ptr<const ProtocolSettings>> parseFreedom(const Json& outbound);
Result<std::unique_ptr<Outbound>> createFreedom(const OutboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
