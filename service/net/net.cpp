#include "service/net/net.h"

#include "common/format.h"
#include "service/net/dns.h"
#include "service/net/firewall.h"
#include "service/net/servers.h"

namespace tvpn {

Result<HostAddresses> netBeforeStart(const std::vector<Json>& outbounds, bool killSwitch,
                                     const std::vector<std::string>& testRoutes) {
  if (!testRoutes.empty()) return HostAddresses{};
  if (!killSwitch) {
    Status applied = nftApply(rulesConnected({}, false));
    if (!applied) return applied.error();
    return HostAddresses{};
  }
  auto servers = resolveRouteServers(outbounds);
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
