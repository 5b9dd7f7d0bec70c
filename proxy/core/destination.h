#pragma once
// Where a flow wants to go, as the inbound learnt it.
#include <cstdint>
#include <optional>
#include <string>

#include "proxy/net/address.h"

namespace tvpn::proxy {

struct Destination {
  // The address the client dialled (a TUN flow, a SOCKS request with an
  // address). Routing by "ip" rules looks only at this.
  std::optional<IpAddress> ip;
  // A host name: the one a SOCKS client sent, or the one sniffed from the
  // flow's first bytes (HTTP Host, TLS or QUIC SNI) when ip is also set.
  // Proxy outbounds send the name to their server when there is one; freedom
  // dials ip when there is one and resolves the name only without it.
  std::string domain;
  uint16_t port = 0;

  // "host:port" for logs and errors; shows the name when there is one.
  std::string text() const;
};

}  // namespace tvpn::proxy
