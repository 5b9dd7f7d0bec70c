#pragma once
// Host network control: the firewall table, DNS takeover and the steps around
// a tunnel. Production paths are constants; tests pass their own folders.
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

// Undo every host change of the service; succeeds whatever it finds.
void netStop(const NetPaths& paths);
// The same at service start, after a crash.
void netRecover(const NetPaths& paths);

}  // namespace tvpn
