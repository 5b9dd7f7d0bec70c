#pragma once
// The control socket's protocol, one home for the service, the tool and the
// app: where the socket is, the command names, the requests the clients send
// (encoded with their members in the order the protocol lists them), and the
// state object the service publishes, decoded into a struct.
//
// A state decodes by the clients' lenient rules: member names match without
// regard to case, a text member that is not a string reads as empty, a flag
// is set only by a JSON true, and a state word the protocol does not know
// reads as "disconnected".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tvpn::control {

inline constexpr const char* kSocketDir = "/run/tembrinvpn";
inline constexpr const char* kSocketPath = "/run/tembrinvpn/service.sock";

// The command names.
namespace cmd {
inline constexpr const char* kPing = "ping";
inline constexpr const char* kStop = "stop";
inline constexpr const char* kStart = "start";
inline constexpr const char* kState = "state";
inline constexpr const char* kDevice = "device";
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kLocations = "locations";
inline constexpr const char* kSetLockdown = "set_lockdown";
inline constexpr const char* kSetLocations = "set_locations";
}  // namespace cmd

struct StartRequest {
  std::string config;  // the route's panel configuration as JSON text
  std::string label;
  std::string country;
  std::string route;
  std::string address;
  bool killswitch = false;
  std::vector<std::string> testRoutes;
};

struct PingTarget {
  std::string host;
  int64_t port = 0;
};

// Request lines, without the line feed.
std::string encodeCommand(std::string_view name);
std::string encodeStart(const StartRequest& start);
std::string encodeSetLockdown(bool on);
std::string encodeSetLocations(const Json& locations, std::string_view routePref, bool killswitch);
std::string encodePing(const std::vector<PingTarget>& targets);
std::string encodeConnect(std::string_view location);

// The connection's phase, from the state object's "state".
enum class Phase { disconnected, connecting, connected, failed };

std::string_view phaseWord(Phase phase);

struct ConnectionState {
  Phase phase = Phase::disconnected;
  std::string label;
  std::string country;
  std::string route;
  std::string address;
  std::string error;
  std::optional<double> since;  // milliseconds since the epoch, while connected
  bool test = false;            // a test connection (only the test routes go through it)
  bool blocking = false;        // the kill switch or lockdown mode holds all traffic
  bool lost = false;            // connected, but the watcher sees no traffic through the route
  // The service's own: once its watcher has reported on the route, "lost"
  // is sent, false as well as true. Clients read a missing "lost" as false
  // and never set this.
  bool lostReported = false;
  bool reachable = true;        // false: the client could not reach the service at all

  bool operator==(const ConnectionState&) const = default;
};

ConnectionState decodeState(const Json& state);

// The state object as the service answers "state": "state" and "blocking"
// always; "label", "country" and "route" unless disconnected; "error" when
// failed; "address", "since" (whole milliseconds), "test" and a reported
// "lost" when connected. Members in ascending order.
Json encodeState(const ConnectionState& state);

// What a client reports when the service cannot be reached.
ConnectionState unreachableState();

}  // namespace tvpn::control
