#include "service/net/route_table.h"

#include "common/files.h"

namespace tvpn {

std::string defaultRouteInterface(const NetPaths& paths) {
  Result<std::string> table = readWholeFile(paths.routeTable);
  return table ? defaultInterfaceFromRouteTable(*table) : std::string();
}

}  // namespace tvpn
