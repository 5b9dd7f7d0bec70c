#include "service/net/route_table.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace tvpn {

std::string defaultRouteInterface(const NetPaths& paths) {
  std::ifstream file(paths.routeTable);
  if (!file) return "";
  std::string line;
  std::getline(file, line);  // the header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::vector<std::string> columns;
    for (std::string c; fields >> c;) columns.push_back(c);
    if (columns.size() < 8 || columns[1] != "00000000" || columns[7] != "00000000") continue;
    if (columns[0].starts_with(kTunnelPrefix)) continue;
    return columns[0];
  }
  return "";
}

}  // namespace tvpn
