#pragma once
// The host's own default-route interface, read from the kernel's IPv4 route
// table; the service's tunnels never count as it.
#include <string>
#include <string_view>

#include "service/net/paths.h"

namespace tvpn {

// Interfaces whose names begin with this belong to the service.
inline constexpr std::string_view kTunnelPrefix = "tembrinvpn";

// The interface of the first IPv4 default route listed outside the service's
// tunnels (metrics are not compared), or empty text.
std::string defaultRouteInterface(const NetPaths& paths = NetPaths::production());

}  // namespace tvpn
