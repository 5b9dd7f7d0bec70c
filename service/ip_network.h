#pragma once
#include <string_view>

namespace tvpn {

// True for an IPv4 or IPv6 network in address/prefix notation
// ("10.0.0.0/8", "fd00::/64"); host bits may be set.
bool isIpNetwork(std::string_view text);

}  // namespace tvpn
