#pragma once
// "socks" outbound: a SOCKS5 client (RFC 1928), with user/pass (RFC 1929)
// when the server entry has a user.
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::unique_ptr<Outbound>> createSocksOutbound(const OutboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
