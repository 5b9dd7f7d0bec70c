#include "service/connect.h"

#include <algorithm>
#include <numeric>

#include "common/boot_clock.h"
#include "service/latency.h"
#include "service/log.h"
#include "service/text.h"

namespace tvpn {
namespace {

constexpr auto kRouteBudget = std::chrono::seconds(30);

std::string normalise(std::string_view text) { return toLower(trimSpace(text)); }

Location fastest(const std::vector<Location>& locations, LatencyMeter& latency) {
  std::vector<PingTarget> targets;
  for (const Location& l : locations) targets.push_back(latencyTarget(l));
  std::vector<int64_t> ms = latency.measure(targets);
  std::vector<size_t> order(locations.size());
  std::iota(order.begin(), order.end(), 0);
  // Locations that answered first, the quicker before the slower.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if ((ms[a] < 0) != (ms[b] < 0)) return ms[b] < 0;
    return ms[a] < ms[b];
  });
  return locations[order.front()];
}

// Each route until it connects or fails, until one connects; a newer
// generation (a stop, another start) ends the series.
void tryRoutes(Connection& connection, SavedStore& saved, const std::vector<Route>& routes, bool killSwitch,
               const Location& location) {
  for (const Route& route : routes) {
    StartRequest params{route.config, location.name, location.country, route.name, route.address, killSwitch, {}};
    Result<uint64_t> gen = connection.startGen(params);
    if (!gen) {
      logf("connect %s/%s: %v", location.id, route.name, gen.error());
      continue;
    }
    std::optional<Phase> outcome = connection.awaitOutcome(*gen, BootClock::now() + kRouteBudget);
    if (!outcome) return;  // another request took over
    if (*outcome == Phase::connected) {
      (void)rememberLastGood(saved, route.type);
      return;
    }
  }
}

}  // namespace

Result<Location> pickLocation(const savedData& saved, std::string_view query, LatencyMeter& latency) {
  if (saved.Locations.empty()) return Error{"no locations yet: open the TembrinVPN app and sign in once"};
  std::string q = normalise(query);
  if (q.empty() || q == "auto" || q == "fastest") return fastest(saved.Locations, latency);
  for (const Location& l : saved.Locations) {
    if (normalise(l.id) == q || normalise(l.country) == q || normalise(l.name) == q) return l;
  }
  return errorf("unknown location %q", q);
}

Result<std::string> ConnectByLocation::start(std::string_view location) {
  savedData saved = saved_.getSaved();
  Result<Location> picked = pickLocation(saved, location, latency_);
  if (!picked) return picked.error();
  std::vector<Route> routes = orderRoutes(*picked, saved.preferredRoute(), saved.lastGoodRoute());
  if (routes.empty()) return Error{"location has no routes"};
  std::string name = picked->name;
  Status started = connection_.spawn([&connection = connection_, &store = saved_, routes = std::move(routes),
                                      kill = saved.KillSwitch, l = std::move(*picked)] {
    tryRoutes(connection, store, routes, kill, l);
  });
  if (!started) return started.error();
  return name;
}

}  // namespace tvpn
