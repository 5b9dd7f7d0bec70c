#pragma once
// "socks" inbound: SOCKS5 without authentication, command CONNECT to IPv4,
// IPv6 and domain destinations; other commands get "command not supported".
#include "proxy/protocols.h"

namespace tvpn::proxy {
Result<std::shared_ptr<const ProtocolSettings>> parseSocksInbound(const Json& inbound);
Result<std::unique_ptr<Inbound>> createSocksInbound(const InboundConfig& config, Runtime& runtime);
}  // namespace tvpn::proxy
