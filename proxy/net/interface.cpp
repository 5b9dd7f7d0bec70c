#include "proxy/net/interface.h"

#include "common/files.h"

namespace tvpn::proxy {
namespace {

// An unreadable table reads as empty: no default route found there.
std::string readTable(const char* path) {
  Result<std::string> text = readWholeFile(path);
  return text ? std::move(*text) : std::string();
}

}  // namespace

std::string defaultRouteInterface() {
  std::string name = defaultInterfaceFromRouteTable(readTable("/proc/net/route"));
  if (name.empty()) name = defaultInterfaceFromIpv6RouteTable(readTable("/proc/net/ipv6_route"));
  return name;
}

}  // namespace tvpn::proxy
