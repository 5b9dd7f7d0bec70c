// The engine's requests and its idle host: state, generations, stop,
// lockdown mode. The attempt and the watcher are in connection_attempt.cpp.
#include "service/connection.h"

#include "service/ip_network.h"
#include "service/kill_switch_record.h"
#include "service/log.h"
#include "service/net/dns.h"
#include "service/net/net.h"
#include "service/text.h"

namespace tvpn {

ConnectionState attemptState(Phase phase, const StartRequest& params) {
  ConnectionState state;
  state.phase = phase;
  state.label = params.label;
  state.country = params.country;
  state.route = params.route;
  return state;
}

Connection::Connection(NetPaths paths)
    : paths_(std::move(paths)), settings_(paths_.stateDir) {}

// Once the generation has ended, no task can store an instance: a stale
// attempt closes its own.
Connection::~Connection() {
  endGeneration();
  tasks_.wait();
}

void Connection::Recover() {
  settings_.loadSettings();
  std::lock_guard host(hostMu_);
  killSwitch_ = killSwitchRecorded(paths_.stateDir);
  const char* reason = blockReason();
  Status recovered = netRecover(reason != nullptr, paths_);
  if (!recovered) return logf("%s could not block: %v", reason, recovered.error());
  if (!reason) return;
  std::lock_guard guard(mu_);
  blockLoaded_ = true;
  blocking_ = true;
}

void Connection::Init() {
  settings_.loadSettings();
  applyIdle();
}

void Connection::Resumed() {
  std::shared_ptr<WatchContext> watcher;
  {
    std::lock_guard guard(mu_);
    watcher = cancel_;
  }
  if (watcher) watcher->resumed();
}

ConnectionState Connection::State() {
  std::lock_guard guard(mu_);
  ConnectionState copy = state_;
  copy.blocking = blocking_;
  return copy;
}

std::optional<Phase> Connection::awaitOutcome(uint64_t gen, BootClock::time_point deadline) {
  std::unique_lock guard(mu_);
  for (;;) {
    if (gen_ != gen) return std::nullopt;
    Phase phase = state_.phase;
    auto left = deadline - BootClock::now();
    if (phase == Phase::connected || phase == Phase::failed || left <= left.zero()) return phase;
    stateChanged_.wait_for(guard, left);
  }
}

bool Connection::current(uint64_t gen) {
  std::lock_guard guard(mu_);
  return gen_ == gen;
}

Result<uint64_t> Connection::startGen(const StartRequest& params) {
  if (trimSpace(params.config).empty()) return Error{"empty config"};
  for (const std::string& route : params.testRoutes) {
    if (!isIpNetwork(route)) return errorf("bad test route %q", route);
  }
  uint64_t gen;
  std::shared_ptr<WatchContext> watcher;
  {
    std::lock_guard guard(mu_);
    gen = ++gen_;
    watcher = std::move(cancel_);
    state_ = attemptState(Phase::connecting, params);
    stateChanged_.notify_all();
  }
  if (watcher) watcher->cancel();
  Status started = tasks_.spawn([this, gen, params] { run(gen, params); });
  if (!started) fail(gen, params, started.error(), Undo::nothing);
  return gen;
}

uint64_t Connection::endGeneration() {
  std::shared_ptr<WatchContext> watcher;
  std::unique_ptr<proxy::Instance> instance;
  uint64_t gen;
  {
    std::lock_guard guard(mu_);
    gen = ++gen_;
    watcher = std::move(cancel_);
    instance = std::move(inst_);
    blockLoaded_ = false;
    blocking_ = false;
    stateChanged_.notify_all();
  }
  if (watcher) watcher->cancel();
  closeInstance(std::move(instance));
  return gen;
}

bool Connection::takeInstance(uint64_t gen, std::unique_ptr<proxy::Instance>& instance) {
  std::lock_guard guard(mu_);
  if (gen_ != gen) return false;
  instance = std::move(inst_);
  blockLoaded_ = false;  // the table goes with the clean-up that follows
  blocking_ = false;
  return true;
}

void Connection::closeInstance(std::unique_ptr<proxy::Instance> instance) {
  if (!instance) return;
  instance->close();  // removes the tunnel interface and its routes
  instance.reset();
  releaseTunnel();
}

bool Connection::acquireTunnel(uint64_t gen) {
  std::unique_lock guard(mu_);
  tunnelFree_.wait(guard, [&] { return tunnels_ == 0 || gen_ != gen; });
  if (gen_ != gen) return false;
  ++tunnels_;
  return true;
}

void Connection::releaseTunnel() {
  std::lock_guard guard(mu_);
  --tunnels_;
  tunnelFree_.notify_all();
}

void Connection::publishDisconnected(uint64_t gen) {
  std::lock_guard guard(mu_);
  if (gen_ == gen) state_ = ConnectionState{};
  stateChanged_.notify_all();
}

uint64_t Connection::endConnection(bool stop) {
  uint64_t gen = endGeneration();
  hostChange(gen, [&] {
    if (stop) wantKillSwitch(false);
    dnsDown(paths_);
  });
  return gen;
}

void Connection::Stop() {
  uint64_t gen = endConnection(true);
  logf("state disconnected");
  applyIdle(gen);
  // Only now: a client that sees "disconnected" and looks up its public
  // address must find neither the closing tunnel nor its rule set.
  publishDisconnected(gen);
}

// Not a "stop": a kill switch that is wanted stays, as the block, for the
// next start to find.
void Connection::Shutdown() {
  uint64_t gen = endConnection(false);
  applyIdle(gen);
  publishDisconnected(gen);
  logf("service stopped");
}

Status Connection::loadBlock(uint64_t gen) {
  if (Status blocked = blockNetwork(); !blocked) return blocked;
  std::lock_guard guard(mu_);
  // A newer generation's own host change comes after this one (hostMu_ is
  // held), so a stale block needs no closing of its own.
  if (gen_ != gen) return {};
  blockLoaded_ = true;
  blocking_ = true;
  return {};
}

const char* Connection::blockReason() const {
  if (killSwitch_) return "kill switch";
  return settings_.current().Lockdown ? "lockdown" : nullptr;
}

void Connection::wantKillSwitch(bool wanted) {
  if (wanted == killSwitch_) return;
  killSwitch_ = wanted;
  if (Status s = recordKillSwitch(paths_.stateDir, wanted); !s) logf("kill switch record: %v", s.error());
}

void Connection::applyIdle(std::optional<uint64_t> stopped) {
  std::lock_guard host(hostMu_);
  uint64_t gen;
  bool blocked;
  {
    std::lock_guard guard(mu_);
    Phase phase = state_.phase;
    if (stopped ? gen_ != *stopped : phase != Phase::disconnected && phase != Phase::failed) return;
    gen = gen_;
    blocked = blockLoaded_;
  }
  if (const char* reason = blockReason()) {
    if (blocked) return;
    if (Status s = loadBlock(gen); !s) {
      logf("%s could not block: %v", reason, s.error());
      nftDelete();
    }
    return;
  }
  {
    std::lock_guard guard(mu_);
    if (gen_ == gen) {
      blockLoaded_ = false;
      blocking_ = false;
    }
  }
  nftDelete();
}

Status Connection::SetLockdown(bool lockdown) {
  if (Status saved = settings_.saveSettings(lockdown); !saved) return saved;
  logf("lockdown=%v", lockdown);
  applyIdle();
  return {};
}

bool Connection::currentSettings() const { return settings_.current().Lockdown; }

}  // namespace tvpn
