#pragma once
// "blackhole": refuses every connection at once; with "response" "http" it
// answers 403 first, then closes.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::shared_ptr<const ProtocolSettings>> parseBlackhole(const Json& outbound);
Result<std::unique_ptr<Outbound>> createBlackhole(const OutboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
