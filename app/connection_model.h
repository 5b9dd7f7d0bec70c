#pragma once
// The connection half of the app's state: the locations that "/config"
// listed and their latency, the choice of a location, connect route by
// route, the service's state stream, and the settings that go to the
// service (lockdown, route preference) or stay in the app (connect on
// start). Every operation is a coroutine on the main loop; changes are
// announced through the `changed` callback it was given.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api.h"
#include "app/app_preferences.h"
#include "app/location.h"
#include "app/route_wait.h"
#include "app/service_client.h"
#include "toolkit/task.h"

namespace tvpn {

// What connecting needs from the account half: a fresh "/config".
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  // Loads "/config" again; the locations come back through takeLocations.
  virtual toolkit::Task<ApiStatus> loadConfig() = 0;
  // Whether "/config" is older than the backend's "refresh_after" (or was never loaded).
  virtual bool configStale() const = 0;
  // Whether the account's service has ended.
  virtual bool serviceEnded() const = 0;
};

class ConnectionModel {
 public:
  // testRoutes: the networks given with --test-route=, sent with every start.
  // `stateSeen` runs on each state from the service, before `changed`.
  ConnectionModel(ServiceClient& service, Api& api, AppPreferences& prefs, ConfigSource& config,
                  std::vector<std::string> testRoutes, std::function<void()> changed, std::function<void()> stateSeen);

  std::vector<Location> locations;
  std::map<std::string, std::optional<int>> pings;
  std::string selected = "auto";
  Conn conn = Conn::disconnected;
  control::ConnectionState vpnState;
  std::optional<std::string> error;
  std::optional<std::string> ip;
  std::string routePref = "auto";
  bool connectOnStart = false;
  bool lockdown = false;
  std::string lastGoodRoute = "wireguard";
  // One route, from its "start" to "connected", in milliseconds; tests shorten it.
  unsigned routeLimitMs = 30000;

  // Reads the stored choices; then follows the service's states.
  void loadPreferences();
  void follow();

  toolkit::Task<void> connect();
  toolkit::Task<void> disconnect();
  toolkit::Task<void> pingAll();
  toolkit::Task<void> select(std::string id);
  toolkit::Task<void> setRoutePref(std::string pref);
  toolkit::Task<void> setConnectOnStart(bool on);
  toolkit::Task<void> setLockdown(bool on);
  // Reads the service's lockdown setting; announces a change.
  toolkit::Task<void> readLockdown();
  toolkit::Task<void> refreshIp();

  // The locations of a new "/config" (`raw` is its list as the backend sent
  // it, for the service); then measures them.
  toolkit::Task<void> takeLocations(std::vector<Location> list, Json raw);
  // No service, no locations: the service forgets them too.
  void dropLocations();

  const Location* selectedLocation() const;
  // A location's routes in the order connect tries them: with routePref
  // "auto" those of lastGoodRoute's type first; otherwise only those of type
  // routePref, or all when the location has none of that type.
  std::vector<Route> routesToTry(const Location& loc) const;
  bool testMode() const { return !testRoutes_.empty(); }
  bool isRouteStealth() const;
  bool blocking() const { return vpnState.blocking; }
  bool lost() const { return vpnState.lost; }
  bool reconnecting() const { return reconnecting_; }

  // Each state the service publishes.
  void onServiceState(const control::ConnectionState& state);

 private:
  toolkit::Task<ServiceResult<RouteResult>> tryRoute(unsigned run, Location loc, Route route);
  // Whether the connect run may go on with its routes.
  bool runCurrent(unsigned run) const { return !cancelled_ && run == connectRun_; }
  toolkit::Task<void> reconnect();

  ServiceClient& service_;
  Api& api_;
  AppPreferences& prefs_;
  ConfigSource& config_;
  const std::vector<std::string> testRoutes_;
  std::function<void()> changed_;
  std::function<void()> stateSeen_;
  StateSubscription states_;
  bool cancelled_ = false;
  bool reconnecting_ = false;
  // The connect run whose route loop may go on; a newer run or a disconnect
  // ends the older one's wait at once.
  unsigned connectRun_ = 0;
  RouteWait* routeWait_ = nullptr;
};

}  // namespace tvpn
