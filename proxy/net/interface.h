#pragma once
// The physical interface that carries the host's default route; the route
// tables themselves are read by common/route_table.h.
#include <string>

#include "common/route_table.h"

namespace tvpn::proxy {

// Reads the kernel's tables (IPv4 first); empty text when there is no
// default route outside the tunnel.
std::string defaultRouteInterface();

}  // namespace tvpn::proxy
