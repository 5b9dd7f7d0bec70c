#pragma once
// "http" outbound: an HTTP CONNECT client, with basic authentication when
// the server entry has a user.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::unique_ptr<Outbound>> createHttpOutbound(const OutboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
