#include "app/connection_model.h"

#include <algorithm>

namespace tvpn {

using control::Phase;

ConnectionModel::ConnectionModel(ServiceClient& service, Api& api, AppPreferences& prefs, ConfigSource& config,
                                 std::vector<std::string> testRoutes, std::function<void()> changed,
                                 std::function<void()> stateSeen)
    : service_(service),
      api_(api),
      prefs_(prefs),
      config_(config),
      testRoutes_(std::move(testRoutes)),
      changed_(std::move(changed)),
      stateSeen_(std::move(stateSeen)) {}

void ConnectionModel::loadPreferences() {
  selected = prefs_.text("selected", "auto");
  routePref = prefs_.text("route_pref", "auto");
  connectOnStart = prefs_.flag("connect_on_start", false);
  lastGoodRoute = prefs_.text("last_good_route", "wireguard");
}

void ConnectionModel::follow() {
  states_ = service_.listen([this](const control::ConnectionState& state) { onServiceState(state); });
}

const Location* ConnectionModel::selectedLocation() const {
  if (locations.empty()) return nullptr;
  if (selected == "auto") {
    const Location* fastest = nullptr;
    int best = 0;
    for (const Location& l : locations) {
      auto it = pings.find(l.id);
      if (it == pings.end() || !it->second) continue;
      if (!fastest || *it->second < best) {
        fastest = &l;
        best = *it->second;
      }
    }
    return fastest ? fastest : &locations.front();
  }
  for (const Location& l : locations) {
    if (l.id == selected) return &l;
  }
  return &locations.front();
}

toolkit::Task<void> ConnectionModel::takeLocations(std::vector<Location> list, Json raw) {
  locations = std::move(list);
  if (selected != "auto" &&
      std::none_of(locations.begin(), locations.end(), [&](const Location& l) { return l.id == selected; })) {
    selected = "auto";  // the stored choice stays for when it comes back
  }
  co_await service_.setLocations(std::move(raw), routePref);
  pingAll().detach();
}

void ConnectionModel::dropLocations() {
  locations.clear();
  service_.setLocations(Json::array(), routePref).detach();
}

std::vector<Route> ConnectionModel::routesToTry(const Location& loc) const {
  // Every other word, the empty one too, is a type to keep.
  std::optional<std::string_view> preferred;
  if (routePref != kAutoRoute) preferred = routePref;
  return orderRoutes(loc, preferred, lastGoodRoute);
}

toolkit::Task<void> ConnectionModel::connect() {
  error.reset();
  if (config_.configStale()) (void)co_await config_.loadConfig();
  bool measured = std::any_of(locations.begin(), locations.end(), [&](const Location& l) {
    auto it = pings.find(l.id);
    return it != pings.end() && it->second;
  });
  if (selected == "auto" && !locations.empty() && !measured) co_await pingAll();

  const Location* picked = selectedLocation();
  if (!picked) {
    error = config_.serviceEnded() ? "Your service has ended." : "No location available.";
    changed_();
    co_return;
  }
  Location loc = *picked;  // "/config" may replace the list while routes are tried
  std::vector<Route> routes = routesToTry(loc);

  // A newer run takes over: the older one's wait ends now and it stops.
  unsigned run = ++connectRun_;
  if (routeWait_) routeWait_->settle(RouteResult::cancelled);
  cancelled_ = false;
  conn = Conn::connecting;
  changed_();

  for (const Route& route : routes) {
    if (!runCurrent(run)) co_return;
    ServiceResult<RouteResult> tried = co_await tryRoute(run, loc, route);
    if (!tried) {
      if (run == connectRun_) {
        error = tried.error().message;
        conn = Conn::disconnected;
        changed_();
      }
      co_return;
    }
    if (*tried == RouteResult::connected) {
      if (route.type != lastGoodRoute) {
        lastGoodRoute = route.type;
        prefs_.storeText("last_good_route", route.type);
      }
      co_return;
    }
  }
  if (runCurrent(run)) {
    error = "Could not connect to " + loc.name + ". Try another location.";
    changed_();
  }
}

toolkit::Task<ServiceResult<RouteResult>> ConnectionModel::tryRoute(unsigned run, Location loc, Route route) {
  RouteWait wait(routeLimitMs);
  bool armed = false;
  // States from before this route's "start" belong to an earlier attempt.
  StateSubscription states = service_.listen([&](const control::ConnectionState& state) {
    if (!armed || state.route != route.name) return;
    if (state.phase == Phase::connected) wait.settle(RouteResult::connected);
    if (state.phase == Phase::failed) wait.settle(RouteResult::failed);
  });
  control::StartRequest request{route.config, loc.name, loc.country, route.name, route.address, true, testRoutes_};
  ServiceResult<void> started = co_await service_.start(std::move(request));
  if (!started) co_return started.error();
  if (!runCurrent(run)) {
    // A disconnect whose stop may have reached the service before this start.
    if (cancelled_) (void)co_await service_.stop();
    co_return RouteResult::cancelled;
  }
  armed = true;
  routeWait_ = &wait;
  RouteResult result = co_await wait;
  if (routeWait_ == &wait) routeWait_ = nullptr;
  co_return result;
}

toolkit::Task<void> ConnectionModel::disconnect() {
  cancelled_ = true;
  if (routeWait_) routeWait_->settle(RouteResult::cancelled);
  ServiceResult<void> stopped = co_await service_.stop();
  if (!stopped) {
    error = stopped.error().message;
    changed_();
  } else if (conn == Conn::connecting && vpnState.phase != Phase::connecting) {
    // The attempt began and ended between two polls: no state will come to
    // end the "connecting" this app set itself.
    conn = Conn::disconnected;
    changed_();
  }
}

void ConnectionModel::onServiceState(const control::ConnectionState& state) {
  Conn before = conn;
  // Lockdown may be changed by the command-line tool; a change shows as a
  // change of the block, so that is when the setting is read again.
  if (state.blocking != vpnState.blocking) readLockdown().detach();
  vpnState = state;
  conn = state.phase == Phase::connected    ? Conn::connected
         : state.phase == Phase::connecting ? Conn::connecting
                                            : Conn::disconnected;
  if (state.phase == Phase::disconnected || (conn == Conn::connected && before != Conn::connected)) {
    refreshIp().detach();
  }
  if (conn == Conn::connected && lost() && !reconnecting_) {
    reconnecting_ = true;
    reconnect().detach();
  }
  stateSeen_();
  changed_();
}

toolkit::Task<void> ConnectionModel::reconnect() {
  co_await connect();
  reconnecting_ = false;
}

toolkit::Task<void> ConnectionModel::pingAll() {
  std::vector<std::string> ids;
  std::vector<control::PingTarget> targets;
  for (const Location& l : locations) {
    ids.push_back(l.id);
    targets.push_back(latencyTarget(l));
  }
  auto measured = co_await service_.pingMany(targets);
  if (measured) {
    for (size_t i = 0; i < ids.size(); i++) pings[ids[i]] = (*measured)[i];
  } else if (conn == Conn::disconnected) {
    // All at once; only while no tunnel could carry the measurements.
    std::vector<toolkit::Task<std::optional<int>>> probes;
    for (const control::PingTarget& t : targets) probes.push_back(service_.tcpPing(t.host, static_cast<int>(t.port)));
    for (auto& p : probes) p.start();
    for (size_t i = 0; i < ids.size(); i++) pings[ids[i]] = co_await probes[i];
  }
  changed_();
}

toolkit::Task<void> ConnectionModel::select(std::string id) {
  selected = id;
  prefs_.storeText("selected", id);
  changed_();
  if (conn != Conn::disconnected) co_await connect();
}

toolkit::Task<void> ConnectionModel::setRoutePref(std::string pref) {
  routePref = pref;
  prefs_.storeText("route_pref", pref);
  changed_();
  if (!locations.empty()) config_.loadConfig().detach();
  co_return;
}

toolkit::Task<void> ConnectionModel::setConnectOnStart(bool on) {
  connectOnStart = on;
  prefs_.storeFlag("connect_on_start", on);
  changed_();
  co_return;
}

toolkit::Task<void> ConnectionModel::setLockdown(bool on) {
  ServiceResult<void> done = co_await service_.setLockdown(on);
  if (done) {
    lockdown = on;
  } else {
    error = done.error().message;
  }
  changed_();
}

toolkit::Task<void> ConnectionModel::readLockdown() {
  ServiceResult<bool> on = co_await service_.lockdown();
  if (!on || *on == lockdown) co_return;
  lockdown = *on;
  changed_();
}

toolkit::Task<void> ConnectionModel::refreshIp() {
  std::optional<std::string> seen = co_await api_.publicIp();
  if (!seen) co_return;
  ip = std::move(seen);
  changed_();
}

bool ConnectionModel::isRouteStealth() const {
  std::string route = vpnState.route;
  std::transform(route.begin(), route.end(), route.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return route.find("reality") != std::string::npos;
}

}  // namespace tvpn
