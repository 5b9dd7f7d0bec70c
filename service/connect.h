#pragma once
// Connecting by location ("connect"): which location a text means, and its
// routes tried in order in the background, each until it connects or fails,
// until one connects; the type of the route that connected is remembered
// for the next time.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "service/connection.h"
#include "service/latency.h"
#include "service/saved.h"

namespace tvpn {

// Empty, "auto" or "fastest" (any case, trimmed) picks the location with the
// shortest connect time; otherwise the first whose id, country or name
// equals the text without regard to case.
Result<Location> pickLocation(const savedData& saved, std::string_view query, LatencyMeter& latency);

class ConnectByLocation {
 public:
  // The saved locations must outlive the connection: the routes are tried
  // among the connection's own tasks.
  ConnectByLocation(Connection& connection, SavedStore& saved, LatencyMeter& latency)
      : connection_(connection), saved_(saved), latency_(latency) {}

  // Picks a location, starts trying its routes and answers its name.
  Result<std::string> start(std::string_view location);

 private:
  Connection& connection_;
  SavedStore& saved_;
  LatencyMeter& latency_;
};

}  // namespace tvpn
