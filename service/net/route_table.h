#pragma once
// The host's own default-route interface, read from the kernel's IPv4 route
// table; the service's tunnels never count as it.
#include <string>

#include "common/route_table.h"
#include "service/net/paths.h"

namespace tvpn {

// The interface of the first IPv4 default route listed outside the service's
// tunnels (metrics are not compared), or empty text.
std::string defaultRouteInterface(const NetPaths& paths = NetPaths::production());

}  // namespace tvpn
