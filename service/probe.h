#pragma once
// Probing a route through its proxy-engine instance's local SOCKS inbound;
// the "probe" mode that tests one route from the command line.
//
// Settings from the environment: TEMBRINVPN_CHECK_URL (the connectivity
// check, answering 204 at "/generate_204"), TEMBRINVPN_TRACE_URL (the trace
// page), TEMBRINVPN_CA_FILE (a PEM file trusted besides the system's CAs).
#include <chrono>
#include <string>
#include <vector>

namespace tvpn {

// True when an HTTPS GET of the check URL through the SOCKS inbound on
// 127.0.0.1:port answered 200 or 204 within the budget (at most 3 tries).
bool probe(int port, std::chrono::milliseconds budget);

// The "probe" mode: args are the words after "probe"; returns the exit status.
int probeCommand(const std::vector<std::string>& args);

}  // namespace tvpn
