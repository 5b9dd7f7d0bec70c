#pragma once
// Where host network control reads and writes. Production paths are
// constants; tests pass their own folders and files.
#include <string>

namespace tvpn {

struct NetPaths {
  std::string resolvConf;  // /etc/resolv.conf
  std::string stateDir;    // /var/lib/tembrinvpn
  std::string routeTable;  // /proc/net/route

  static NetPaths production() {
    return {"/etc/resolv.conf", "/var/lib/tembrinvpn", "/proc/net/route"};
  }
};

}  // namespace tvpn
