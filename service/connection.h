#pragma once
// The connection engine: the service's one stateful object. It owns the
// current connection (the running proxy-engine instance and its host
// changes), the published state that clients read, the kill switch's block
// after a failed attempt, and lockdown mode (its setting under a lock of its
// own).
//
// When the host is blocked: in every state but "connecting" and
// "connected", whenever the kill switch is wanted or lockdown mode is on.
// The kill switch is wanted from the start of an attempt that asks for it
// (a test connection never does) until an explicit "stop" or an attempt
// without it; a record on disk (kill_switch_record.h) carries that across
// a crash or a restart, so start-up recovery (Recover) loads the block in
// place of whatever table a previous run left, in one nft transaction.
//
// Who owns what:
//   - `mu_` guards every field below it and is held only for short updates,
//     never across the proxy engine, the firewall, DNS, a probe or a file.
//     `publish` and `setLost` log while holding it (the log lock is
//     innermost).
//   - `hostMu_` serialises the host changes: every rule-set load, table
//     removal, DNS takeover and restore runs under it, and only after a
//     generation check made while holding it (`hostChange`). It also guards
//     `killSwitch_` and its record, and a failed attempt publishes "failed"
//     under it, so a "set_lockdown" sees the block decided for that state.
//     Order: hostMu_, then mu_, then the log lock; the settings lock may be
//     taken under hostMu_ but never with mu_.
//   - The tunnel interface's name is single too: `tunnels_` counts the
//     proxy-engine instances that exist (starting, running or closing), and
//     an attempt starts its engine only when it is 0, so a stale instance
//     still holding "tembrinvpn0" never makes the newest start fail.
//
// Why only the newest generation's host changes stand: gen_ only grows, and
// it is raised (startGen, Stop, Shutdown) before the new owner makes any
// host change of its own. A stale change either took hostMu_ before the
// raise, and then the new owner's first host change (the clean-up that opens
// every attempt and every stop: DNS restored, and the table removed or, with
// the kill switch or lockdown mode on, kept only until the new owner's own
// rule set or block replaces it) runs after it and undoes it; or it takes
// hostMu_ after the raise, and then its generation check fails and it does
// nothing. Undo steps of a stale attempt are skipped the same way, so they
// can never remove the newer generation's table or restore its DNS.
//
// No lock is held across the proxy engine's start, a probe or the
// resolution of the route's server names (netPrepare), so a "stop" never
// waits for a name; the rule set it yields is loaded under hostMu_ after a
// generation check like any other host change.
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/boot_clock.h"
#include "common/json.h"
#include "common/result.h"
#include "proxy/engine.h"
#include "service/net/firewall.h"
#include "service/net/paths.h"
#include "service/request.h"
#include "service/settings.h"
#include "service/task_group.h"
#include "service/watch_context.h"

namespace tvpn {

using control::ConnectionState;
using control::Phase;

// The state of an attempt in `phase`: what it connects to, as it was asked.
ConnectionState attemptState(Phase phase, const StartRequest& params);

class Connection {
 public:
  explicit Connection(NetPaths paths);
  // Ends the generation (as a stop does, without its host clean-up) and
  // waits for every task.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Start-up recovery after a crash or a restart, before the socket
  // listens: DNS and the reverse-path filter restored, and the block loaded
  // over whatever table exists when the kill switch is recorded or lockdown
  // mode is stored, else the table removed.
  void Recover();
  // Loads the settings, then matches the idle host to lockdown mode. Called
  // once before the socket accepts.
  void Init();
  // A copy of the state with "blocking" set.
  ConnectionState State();
  // Checks the start parameters, opens a new generation in "connecting" and
  // starts the attempt; answers the generation.
  Result<uint64_t> startGen(const StartRequest& params);
  void Stop();
  // Stop for the end of the service; logs "service stopped" last.
  void Shutdown();
  Status SetLockdown(bool lockdown);
  bool currentSettings() const;

  // Waits until generation `gen` connects or fails, another generation takes
  // over, or `deadline` passes; answers gen's last phase, or nothing when it
  // was taken over. Woken by every publish and every new generation.
  std::optional<Phase> awaitOutcome(uint64_t gen, BootClock::time_point deadline);
  // Runs `task` in the background among the connection's own tasks: the
  // connection's end ends the generation first, so a task waiting in
  // awaitOutcome returns, and then waits for it.
  Status spawn(std::function<void()> task) { return tasks_.spawn(std::move(task)); }
  // The machine woke from sleep: the watcher of a connection acts at once.
  void Resumed();

 private:
  // What an attempt leaves behind when it fails at some step.
  enum class Undo { nothing, table, instance };

  bool current(uint64_t gen);
  // Runs `change` under hostMu_ when `gen` is still current; false if stale.
  template <class F>
  bool hostChange(uint64_t gen, F&& change);

  void run(uint64_t gen, StartRequest params);
  void fail(uint64_t gen, const StartRequest& params, const Error& error, Undo undo);
  bool publish(uint64_t gen, ConnectionState state);
  void watch(std::shared_ptr<WatchContext> context, uint64_t gen, int port);
  // Tells generation gen's instance that its path may be stale (a fresh
  // WireGuard handshake, stale flows dropped).
  void afterResume(uint64_t gen);
  void setLost(uint64_t gen, bool lost);

  // Ends the current generation: raises gen_, stops the watcher, drops the
  // block and closes the instance (its tunnel interface and routes go);
  // answers the new gen.
  uint64_t endGeneration();
  // What a stop and the shutdown begin with: the generation ended, DNS
  // restored and, for a stop, the kill switch no longer wanted (unless a
  // newer generation owns the host by then); answers the new gen. The table
  // is left to applyIdle.
  uint64_t endConnection(bool stop);
  // "disconnected", unless a newer generation has begun meanwhile.
  void publishDisconnected(uint64_t gen);
  // Takes the instance and block of generation `gen` (nothing when stale).
  bool takeInstance(uint64_t gen, std::unique_ptr<proxy::Instance>& instance);
  void closeInstance(std::unique_ptr<proxy::Instance> instance);
  // Waits until no other instance holds the tunnel; false when stale.
  bool acquireTunnel(uint64_t gen);
  void releaseTunnel();

  // With hostMu_ held: loads the blocking rule set and keeps its handle
  // when `gen` is still current afterwards.
  Status loadBlock(uint64_t gen);
  // With hostMu_ held: what asks for the block now ("kill switch",
  // "lockdown"), or null when nothing does.
  const char* blockReason() const;
  // With hostMu_ held: whether the kill switch is wanted, in memory and in
  // its record.
  void wantKillSwitch(bool wanted);
  // Makes the idle host match the kill switch and lockdown mode: only in
  // "disconnected" or "failed" (or, for a stop, while its generation
  // `stopped` is current), the block when blockReason names one, else no
  // table. One nft transaction swaps a connected table for the block, so a
  // stop in lockdown mode never leaves the host unfiltered in between.
  void applyIdle(std::optional<uint64_t> stopped = std::nullopt);

  NetPaths paths_;
  SettingsStore settings_;

  std::mutex hostMu_;
  bool killSwitch_ = false;  // guarded by hostMu_

  std::mutex mu_;
  std::unique_ptr<proxy::Instance> inst_;
  bool blockLoaded_ = false;  // this generation loaded the block
  uint64_t gen_ = 0;
  ConnectionState state_;
  bool blocking_ = false;
  std::shared_ptr<WatchContext> cancel_;
  int tunnels_ = 0;
  std::condition_variable tunnelFree_;
  std::condition_variable stateChanged_;  // the state or the generation

  TaskGroup tasks_;  // last: its destructor waits while the rest still lives
};

template <class F>
bool Connection::hostChange(uint64_t gen, F&& change) {
  std::lock_guard host(hostMu_);
  if (!current(gen)) return false;
  change();
  return true;
}

}  // namespace tvpn
