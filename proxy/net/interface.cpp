#include "proxy/net/interface.h"

#include <sstream>
#include <vector>

#include "common/files.h"

namespace tvpn::proxy {
namespace {

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

bool ours(std::string_view name) { return name.substr(0, kTunnelPrefix.size()) == kTunnelPrefix; }

// An unreadable table reads as empty: no default route found there.
std::string readTable(const char* path) {
  Result<std::string> text = readWholeFile(path);
  return text ? std::move(*text) : std::string();
}

}  // namespace

std::string defaultInterfaceFromRouteTable(std::string_view table) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    auto f = fields(line);
    if (f.size() >= 8 && f[1] == "00000000" && f[7] == "00000000" && !ours(f[0])) return f[0];
  }
  return {};
}

std::string defaultInterfaceFromIpv6RouteTable(std::string_view table) {
  // Columns: destination, prefix length, source, source prefix, next hop,
  // metric, use, refcount, flags, interface.
  std::istringstream in{std::string(table)};
  for (std::string line; std::getline(in, line);) {
    auto f = fields(line);
    if (f.size() >= 10 && f[0] == std::string(32, '0') && f[1] == "00" && f[9] != "lo" && !ours(f[9]))
      return f[9];
  }
  return {};
}

std::string defaultRouteInterface() {
  std::string name = defaultInterfaceFromRouteTable(readTable("/proc/net/route"));
  if (name.empty()) name = defaultInterfaceFromIpv6RouteTable(readTable("/proc/net/ipv6_route"));
  return name;
}

}  // namespace tvpn::proxy
