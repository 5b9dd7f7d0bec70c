// One connection attempt and the watcher of the connection it makes.
//
// The attempt, in order: clean up the previous connection, take a port,
// build the document, resolve the route's servers, load the rule set,
// start the proxy engine, take over DNS, probe through the tunnel, publish
// "connected" and start the watcher. Every step checks the generation
// before it acts on the engine or the host; a stale attempt publishes
// nothing, stores nothing, starts no watcher and closes its own instance.
#include <chrono>
#include <cstdlib>

#include "common/boot_clock.h"
#include "service/connection.h"
#include "service/free_port.h"
#include "service/log.h"
#include "service/net/dns.h"
#include "service/net/net.h"
#include "service/probe.h"
#include "service/proxy_document.h"
#include "service/proxy_instance.h"

namespace tvpn {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartProbe{15000};
constexpr milliseconds kWatchProbe{8000};
constexpr milliseconds kWatchPeriod{20000};

// Tests may shorten the watcher's period (never lengthen it) through
// TEMBRINVPN_TEST_WATCH_MS; without it the period is 20 seconds.
milliseconds watchPeriod() {
  const char* text = std::getenv("TEMBRINVPN_TEST_WATCH_MS");
  if (!text || !*text) return kWatchPeriod;
  char* end = nullptr;
  long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms <= 0) return kWatchPeriod;
  return std::min(kWatchPeriod, milliseconds(ms));
}

// The kill switch of a test connection does nothing: it has no rule set.
bool wantsKillSwitch(const StartRequest& params) { return params.killswitch && params.testRoutes.empty(); }

int64_t nowMs() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void Connection::run(uint64_t gen, StartRequest params) {
  std::unique_ptr<proxy::Instance> previous;
  if (!takeInstance(gen, previous)) return;
  closeInstance(std::move(previous));
  // With the kill switch or lockdown mode on, a block or connected rule set
  // left by the previous attempt stays in force until the new connected set
  // replaces it in one nft transaction, so nothing leaks in between; the
  // route's server names are looked up on marked connections that it lets
  // out. A test connection, which has no rule set, or one without either
  // starts from no table.
  bool test = !params.testRoutes.empty();
  if (!hostChange(gen, [&] {
        wantKillSwitch(wantsKillSwitch(params));
        bool keepTable = !test && blockReason() != nullptr;
        keepTable ? dnsDown(paths_) : netStop(paths_);
      }))
    return;

  Result<int> free = freePort();
  if (!free) return fail(gen, params, free.error(), Undo::nothing);
  int port = *free;
  auto document = [&](int local) { return buildConfig(local, params.config, params.testRoutes); };
  // Checked before the host changes; made again, for another port if need be, at the start.
  if (Result<std::string> checked = document(port); !checked) return fail(gen, params, checked.error(), Undo::nothing);

  // Resolved without hostMu_, so a "stop" never waits for a name.
  Result<NetPlan> plan = netPrepare(params);
  if (!plan) return fail(gen, params, plan.error(), Undo::table);
  Status applied = Error{""};
  if (!hostChange(gen, [&] { applied = netApply(*plan); })) return;
  if (!applied) return fail(gen, params, applied.error(), Undo::table);

  if (!acquireTunnel(gen)) return;
  auto instance = startOnLocalPort(port, document, std::move(plan->hostAddresses), paths_.reversePathRecord());
  if (!instance) {
    releaseTunnel();
    return fail(gen, params, instance.error(), Undo::table);
  }
  {
    std::unique_lock guard(mu_);
    if (gen_ != gen) {
      guard.unlock();
      closeInstance(std::move(*instance));
      return;
    }
    inst_ = std::move(*instance);
    blocking_ = false;
  }

  if (!test) {
    Status dns = Error{""};
    if (!hostChange(gen, [&] { dns = dnsUp(paths_); })) return;
    if (!dns) return fail(gen, params, dns.error(), Undo::instance);
  }
  if (!probe(port, kStartProbe)) return fail(gen, params, Error{"no traffic through route"}, Undo::instance);

  ConnectionState connected = attemptState(Phase::connected, params);
  connected.address = params.address;
  connected.since = static_cast<double>(nowMs());
  connected.test = test;
  if (!publish(gen, std::move(connected))) return;
  auto context = std::make_shared<WatchContext>();
  {
    std::lock_guard guard(mu_);
    if (gen_ == gen) cancel_ = context;
  }
  if (!current(gen)) return context->cancel();
  int probePort = port;
  if (Status s = tasks_.spawn([this, context, gen, probePort] { watch(context, gen, probePort); }); !s)
    logf("watch: %v", s.error());
}

// The attempt's own changes are undone first: the instance closed, DNS
// restored. With the kill switch or lockdown mode the blocking rule set then
// replaces the connected one in the same nft transaction, so no packet
// leaves unfiltered between the two. "failed" is published under hostMu_,
// so a "set_lockdown" that comes meanwhile finds the state its block
// belongs to.
void Connection::fail(uint64_t gen, const StartRequest& params, const Error& error, Undo undo) {
  logf("connect failed: %v", error);
  if (undo == Undo::instance) {
    std::unique_ptr<proxy::Instance> instance;
    if (takeInstance(gen, instance)) closeInstance(std::move(instance));
  }
  hostChange(gen, [&] {
    wantKillSwitch(wantsKillSwitch(params));  // the attempt may not have run
    if (undo != Undo::nothing) dnsDown(paths_);
    const char* reason = blockReason();
    Status blocked = reason ? loadBlock(gen) : Status{};
    if (!blocked) logf("%s could not block: %v", reason, blocked.error());
    if ((!reason || !blocked) && undo != Undo::nothing) nftDelete();
    ConnectionState failed = attemptState(Phase::failed, params);
    failed.error = error.message;
    publish(gen, std::move(failed));
  });
}

bool Connection::publish(uint64_t gen, ConnectionState state) {
  std::lock_guard guard(mu_);
  if (gen_ != gen) return false;
  state_ = std::move(state);
  logf("state %v", control::phaseWord(state_.phase));
  stateChanged_.notify_all();
  return true;
}

// A resume (logind's word through Resumed(), or a jump of the clocks when
// no bus told us) is a network change for the engine, and the probe runs at
// once instead of up to a period later.
void Connection::watch(std::shared_ptr<WatchContext> context, uint64_t gen, int port) {
  milliseconds period = watchPeriod();
  ResumeGauge gauge;
  int failures = 0;
  for (;;) {
    WatchContext::Wake wake = context->sleep(period);
    if (wake == WatchContext::Wake::cancelled) return;
    if (gauge.resumed() || wake == WatchContext::Wake::resumed) afterResume(gen);
    if (probe(port, kWatchProbe)) {
      if (failures > 0) setLost(gen, false);
      failures = 0;
    } else if (++failures == 2) {
      setLost(gen, true);
    }
  }
}

void Connection::afterResume(uint64_t gen) {
  std::lock_guard guard(mu_);
  if (gen_ != gen || !inst_) return;
  logf("resumed from sleep");
  inst_->networkChanged();  // only posts to the engine's thread
}

void Connection::setLost(uint64_t gen, bool lost) {
  std::lock_guard guard(mu_);
  if (gen_ != gen || state_.phase != Phase::connected) return;
  state_.lost = lost;
  state_.lostReported = true;
  logf("connection lost=%v", lost);
}

}  // namespace tvpn
