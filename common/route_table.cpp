#include "common/route_table.h"

#include <sstream>
#include <vector>

namespace tvpn {
namespace {

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

bool ours(std::string_view name) { return name.substr(0, kTunnelPrefix.size()) == kTunnelPrefix; }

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

}  // namespace tvpn
