#pragma once
// The servers of a route, read out of its outbounds and resolved, so that
// the kill-switch rule set lets the engine reach exactly them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "service/net/endpoint.h"

namespace tvpn {

// One server as the configuration writes it, before resolution.
struct HostPort {
  std::string host;  // a name or an address literal
  int port = 0;
};

// The servers named by the outbounds, in outbound order: WireGuard peers'
// "endpoint" texts; for other protocols the settings' own "address" and
// "port", then each "vnext" and each "servers" element.
std::vector<HostPort> outboundServers(const std::vector<Json>& outbounds);

struct RouteServers {
  std::vector<Endpoint> endpoints;
  // Each server name and the address texts it resolved to, for the engine to
  // dial exactly what the rule set lets through.
  std::map<std::string, std::vector<std::string>> hostAddresses;
};

// Resolves every server of a route's panel configuration text, names within
// 5 seconds each, with queries on the direct dialer's marked connections, so
// that a loaded rule set or block lets them out. A configuration without usable outbounds gives the error
// of panelOutbounds.
Result<RouteServers> resolveRouteServers(std::string_view config);

// The endpoints of resolveRouteServers: what the kill-switch rule set must
// let through.
Result<std::vector<Endpoint>> routeEndpoints(std::string_view config);

}  // namespace tvpn
