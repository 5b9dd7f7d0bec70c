#pragma once
// The service client: one request per connection on the control socket, every
// failure turned into a ServiceError the user can read, and a stream of state
// objects fed by polling every 600 ms while anyone listens.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "toolkit/task.h"

namespace tvpn {

struct ServiceError {
  std::string message;
  bool notRunning = false;  // no connection to the control socket could be made
};

template <class T>
using ServiceResult = Result<T, ServiceError>;

// A listener's place on the state stream; leaving is destroying it.
class StateSubscription {
 public:
  StateSubscription() = default;
  explicit StateSubscription(int id) : id_(id) {}
  StateSubscription(StateSubscription&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  StateSubscription& operator=(StateSubscription&& o) noexcept;
  StateSubscription(const StateSubscription&) = delete;
  StateSubscription& operator=(const StateSubscription&) = delete;
  ~StateSubscription();

 private:
  int id_ = 0;
};

// Time limits of the service client in milliseconds; tests shorten them.
struct VpnLimits {
  unsigned connectMs = 3000;  // connecting to the socket (and tcpPing)
  unsigned idleMs = 15000;    // writing, and between chunks of the reply
  unsigned pollMs = 600;
};

class Vpn {
 public:
  Vpn() = delete;

  using StateListener = std::function<void(const Json&)>;

  static inline std::string socketPath = "/run/tembrinvpn/service.sock";
  static inline VpnLimits limits;
  // IP networks of a test connection, from "--test-route=" arguments.
  static inline std::vector<std::string> testRoutes;

  static toolkit::Task<ServiceResult<Json>> state();
  // Listeners see the state objects published after they subscribed. The
  // first listener starts polling, the last one leaving stops it.
  static StateSubscription listen(StateListener listener);

  static toolkit::Task<ServiceResult<void>> start(std::string address, Json config, std::string country,
                                                  std::string label, std::string route);
  static toolkit::Task<ServiceResult<void>> stop();
  static toolkit::Task<ServiceResult<void>> setLockdown(bool on);
  static toolkit::Task<ServiceResult<bool>> lockdown();
  static toolkit::Task<ServiceResult<Json>> deviceInfo();
  static toolkit::Task<void> setLocations(Json locations, std::string routePref);
  static toolkit::Task<std::optional<std::vector<std::optional<int>>>> pingMany(
      std::vector<std::pair<std::string, int>> targets);
  static toolkit::Task<std::optional<int>> tcpPing(std::string host, int port);

  // One request on a fresh connection; `request` is its JSON text.
  static toolkit::Task<ServiceResult<Json>> _call(std::string request);

 private:
  friend class StateSubscription;
  static void _unlisten(int id);
  static void _startPoll();
  static void _stopPoll();
  static gboolean _pollTick(gpointer);
  static toolkit::Task<void> _tick();
  static void _publish(const Json& state);
  // A call whose only news is success, followed by one poll tick.
  static toolkit::Task<ServiceResult<void>> _command(std::string request);

  static inline std::map<int, StateListener> _listeners;
  static inline int _nextId = 0;
  static inline guint _poll = 0;
  static inline std::optional<std::string> _lastJson;
  static inline bool _busy = false;
};

}  // namespace tvpn
