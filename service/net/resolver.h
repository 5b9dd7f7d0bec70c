#pragma once
// Host names looked up as the host's resolver would, on the service's own
// connections: /etc/hosts first, then DNS over UDP and TCP at once to the
// servers of resolv.conf through a dialer, within a time limit.
//
// Why not the C library: its queries are unmarked UDP, which the
// kill-switch rule sets and the block refuse, so a name could only be
// looked up with the table lifted. Through the direct dialer the queries are
// marked; every rule set lets marked TCP out, so the table stays loaded
// while the servers of the next route are looked up. Marked UDP is refused
// there but serves where no table is loaded, for a server without TCP.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace tvpn {

class Dialer;

struct ResolverFiles {
  std::string hosts = "/etc/hosts";
  std::string resolvConf = "/etc/resolv.conf";
  // Where systemd-resolved lists the servers it asks itself. Asked after a
  // resolv.conf that names only loopback servers (its stub), because a rule
  // set refuses the stub's own upstream queries.
  std::string resolvedServers = "/run/systemd/resolve/resolv.conf";
};

// Every address of `host`, IPv4 ones first, then IPv6, each once. A literal
// address is returned as it is; a name listed in the hosts file gets the
// file's addresses and no query; any other name is asked of each server in
// turn (A and AAAA over UDP and on one TCP connection, on sockets of
// `dialer`, or plain ones for a loopback server), until one gives an
// answer. A name with no address at all is a failure, as is a lookup that
// has not ended within `limit` ("lookup timed out").
Result<std::vector<std::vector<std::uint8_t>>> resolveHost(const std::string& host, std::chrono::milliseconds limit,
                                                           const Dialer& dialer, const ResolverFiles& files = {});

}  // namespace tvpn
