#pragma once
// The packet path's addresses (stack/ip.h, family 4 or 6) and the engine's
// (net/address.h, AF_INET or AF_INET6), both ways: the one conversion the
// TUN inbound and the WireGuard outbound share.
#include <cstring>

#include "proxy/net/address.h"
#include "proxy/stack/ip.h"

namespace tvpn::proxy::stack {

inline IpAddr toStackAddr(const IpAddress& a) {
  return a.family == AF_INET ? IpAddr::v4(a.bytes.data()) : IpAddr::v6(a.bytes.data());
}

inline IpAddress toIpAddress(const IpAddr& a) {
  IpAddress out;
  out.family = a.family == 4 ? AF_INET : AF_INET6;
  std::memcpy(out.bytes.data(), a.bytes, a.size());
  return out;
}

}  // namespace tvpn::proxy::stack
