#pragma once
// The physical interface that carries the host's default route. Interfaces
// whose names begin with "tembrinvpn" are ours (the tunnel) and never count.
#include <string>
#include <string_view>

namespace tvpn::proxy {

inline constexpr std::string_view kTunnelPrefix = "tembrinvpn";

// From the contents of /proc/net/route: the first default route's interface
// outside the tunnel, or empty text.
std::string defaultInterfaceFromRouteTable(std::string_view table);
// From /proc/net/ipv6_route, for hosts that have only an IPv6 default route.
std::string defaultInterfaceFromIpv6RouteTable(std::string_view table);

// Reads the kernel's tables (IPv4 first); empty text when there is no
// default route outside the tunnel.
std::string defaultRouteInterface();

}  // namespace tvpn::proxy
