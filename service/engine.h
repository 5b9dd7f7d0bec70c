#pragma once
// The connection engine: the service's one stateful object. It owns the
// published state that clients read, the generation counter and lockdown
// mode; the saved locations and the settings live beside it, each under its
// own lock.
//
// Locking: `mu_` guards gen_, state_ and blocking_ and is held only for short
// updates, never across the settings file, the saved-locations file, the
// firewall, DNS or a probe. The settings lock and the saved-locations lock
// are never held together with `mu_`. The log lock is innermost: publishing
// a state logs while `mu_` is held.
//
// Generations: startGen, Stop and Shutdown raise gen_ under `mu_`; a task
// that started under an older generation may no longer change anything.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "service/net/net.h"
#include "service/request.h"
#include "service/saved.h"
#include "service/settings.h"
#include "service/task_group.h"

namespace tvpn {

class Engine {
 public:
  explicit Engine(NetPaths paths);
  // Outdates every task and waits for them (they end within a moment).
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the settings and the saved locations, then matches the idle host
  // to lockdown mode. Called once before the socket accepts.
  void Init();
  // A copy of the state object with "blocking" added.
  Json State();
  // Checks the start parameters and opens a new generation.
  Result<uint64_t> startGen(const StartRequest& params);
  void Stop();
  // Stop for the end of the service; logs "service stopped" last.
  void Shutdown();
  Status SetLockdown(bool lockdown);
  bool currentSettings() const;

  // Connecting by location: picks one, starts trying its routes in the
  // background and answers its name.
  Result<std::string> ConnectSaved(std::string_view location);
  SavedStore& saved() { return saved_; }
  const NetPaths& paths() const { return paths_; }

 private:
  struct Progress {
    uint64_t gen;
    std::string state;
  };
  Progress progress();
  void endGeneration();
  void stopInstance();
  void applyIdle();
  void tryRoutes(std::vector<SavedRoute> routes, bool killSwitch, SavedLocation location);

  NetPaths paths_;
  SettingsStore settings_;
  SavedStore saved_;

  std::mutex mu_;
  uint64_t gen_ = 0;
  Json state_;
  bool blocking_ = false;

  TaskGroup tasks_;  // last: its destructor waits while the rest still lives
};

}  // namespace tvpn
