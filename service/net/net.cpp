#include "service/net/net.h"

#include "common/format.h"
#include "service/net/dns.h"
#include "service/net/firewall.h"
#include "service/net/servers.h"

namespace tvpn {

Result<HostAddresses> netBeforeStart(const StartRequest& start) {
  if (!start.testRoutes.empty()) return HostAddresses{};
  if (!start.killswitch) {
    Status applied = nftApply(rulesConnected({}, false));
    if (!applied) return applied.error();
    return HostAddresses{};
  }
  auto servers = resolveRouteServers(start.config);
  if (!servers) return errorf("kill switch: %w", servers.error());
  Status applied = nftApply(rulesConnected(servers->endpoints, true));
  if (!applied) return applied.error();
  return std::move(servers->hostAddresses);
}

void netStop(const NetPaths& paths) {
  dnsDown(paths);
  nftDelete();
}

void netRecover(const NetPaths& paths) { netStop(paths); }

}  // namespace tvpn
