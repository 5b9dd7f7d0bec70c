#pragma once
// Host network control: the firewall table, DNS takeover and the steps around
// a tunnel. Production paths are constants; tests pass their own folders.
//
// Host changes are undone by steps that succeed whatever they find, so a
// crash never leaves the host filtered or with rewritten DNS past the next
// start of the service or its "cleanup" mode.
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "service/net/paths.h"
#include "service/request.h"

namespace tvpn {

// Server names and the address texts they resolved to.
using HostAddresses = std::map<std::string, std::vector<std::string>>;

// Loads the rule set for a connection before the engine starts: with the
// kill switch on, only the tunnel and the route's servers (resolved now) may
// be reached; with it off, DNS must use the tunnel. Test connections
// (non-empty test routes) change nothing. Returns the names resolved for the
// rule set, which the engine must dial at exactly those addresses.
Result<HostAddresses> netBeforeStart(const StartRequest& start);

// Undoes every host change of the service: DNS restore, then table removal.
void netStop(const NetPaths& paths = NetPaths::production());
// The same at service start, after a crash.
void netRecover(const NetPaths& paths = NetPaths::production());

}  // namespace tvpn
