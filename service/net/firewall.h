#pragma once
// The service's one netfilter table, "inet tembrinvpn", and its three rule
// sets: connected with the kill switch on (only the tunnel, loopback, the
// route's servers and marked probes leave; what the host forwards leaves
// only through the tunnel), connected with it off (DNS only through the
// tunnel or to loopback), and blocking (nothing forwarded at all). Every
// change loads a complete rule set or removes the table, each in one nft
// transaction, so switching between rule sets never leaves a moment with
// neither in force.
#include <string>
#include <vector>

#include "common/result.h"
#include "service/net/endpoint.h"

namespace tvpn {

inline constexpr const char* kTableName = "tembrinvpn";
inline constexpr const char* kTunnelInterface = "tembrinvpn0";

// Rule set A (killSwitch set) or B (killSwitch clear; endpoints unused).
std::string rulesConnected(const std::vector<Endpoint>& endpoints, bool killSwitch);
// Rule set C: nothing but loopback, DHCP, neighbour discovery, replies and
// marked TCP probes; no forwarding.
std::string rulesBlocked();

// Replaces whatever the table holds with `rules`; a refused script leaves the
// table as it was.
Status nftApply(const std::string& rules);
// Removes the table, whether or not it exists; a failure is logged, not
// returned.
void nftDelete();

// Loads rule set C. Nothing lifts it but the next rule set or nftDelete: a
// block must outlive the process when the service stops in lockdown mode.
Status blockNetwork();

}  // namespace tvpn
