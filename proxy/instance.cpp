// An engine instance: the objects of one document, the loop thread that
// runs them and the pool of threads its bulk relays move to.
//
// Lifetime: create() builds the loop, the outbounds, the router and the
// inbounds; nothing is bound or started. start() starts the relay pool, lets
// every inbound take its resources on the caller's thread, then starts the
// loop thread. close() stops and joins the loop thread first, then destroys
// the inbounds (and with them every connection, which ends its relay on a
// pool thread too), the pool, the outbounds and the resolver on the
// caller's thread, so no object is ever destroyed while a loop runs it.
//
// Network changes: the follower (net/network_follower.h) watches the
// kernel's tables from the loop and calls networkChanged(), as an embedder
// may from any thread; the change itself is applied on the loop: first the
// dialer moves its sockets, then the inbounds adapt (the TUN's loose
// reverse-path filter, before replies arrive on the new interface), then
// each outbound acts on its session.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/descriptor_limit.h"
#include "common/format.h"
#include "proxy/config/config.h"
#include "proxy/config/fields.h"
#include "proxy/config/tun_settings.h"
#include "proxy/engine.h"
#include "proxy/net/dialer.h"
#include "proxy/net/network_follower.h"
#include "proxy/protocols.h"
#include "proxy/relay/relay_pool.h"
#include "proxy/routing/router.h"

namespace tvpn::proxy {
namespace {

// The loop thread works in short bursts that a program waits for (a
// packet, a new connection). A short scheduler slice lets it run soon after
// its wake-up on a busy machine, without a larger share of the CPU; kernels
// before 6.12 ignore the field. Policy and nice value stay as they are.
void preferShortSlices() {
  struct {  // the kernel's struct sched_attr, first version (its header clashes with glibc's)
    uint32_t size, sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime, sched_deadline, sched_period;
  } attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = 100'000;  // ns: the shortest slice the kernel takes
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

// TEMBRINVPN_FOLLOW_NETWORK=0 turns the follower off: the dialer then reads
// the route table at most once a second, and nothing else moves unless the
// embedder calls networkChanged().
bool followNetwork() {
  const char* v = std::getenv("TEMBRINVPN_FOLLOW_NETWORK");
  return !v || std::string_view(v) != "0";
}

class EngineInstance : public Instance {
 public:
  EngineInstance(std::shared_ptr<const Config> config, Options options, std::unique_ptr<Loop> loop)
      : config_(std::move(config)), options_(std::move(options)), loop_(std::move(loop)),
        resolver_(std::make_unique<Resolver>(*loop_, options_.hostAddresses)),
        dialer_(std::make_unique<Dialer>(*loop_, *resolver_)),
        runtime_(Runtime{*loop_, options_, *dialer_, nullptr, nullptr, false, {}}) {
    runtime_.verbose = config_->logLevel == "debug" || config_->logLevel == "info";
    runtime_.fast = fastPathsFromEnvironment(RelayPool::threadsForThisProcess());
  }
  ~EngineInstance() override { close(); }

  Status build() {
    std::vector<Router::Tagged> tagged;
    for (const auto& o : config_->outbounds) {
      auto out = findOutboundProtocol(o.protocol)->create(o, runtime_);
      if (!out) return within(placeName("outbound", o.index, o.tag), out.error());
      tagged.push_back({o.tag, out->get()});
      outbounds_.push_back(std::move(*out));
    }
    auto router = Router::create(config_->routing, std::move(tagged));
    if (!router) return router.error();
    router_ = std::move(*router);
    runtime_.router = router_.get();
    for (const auto& i : config_->inbounds) {
      auto in = findInboundProtocol(i.protocol)->create(i, runtime_);
      if (!in) return within(placeName("inbound", i.index, i.tag), in.error());
      inbounds_.push_back(std::move(*in));
      if (i.protocol == "tun") ownInterfaces_.push_back(settingsAs<TunSettings>(i.settings).name);
    }
    return {};
  }

  Status start() override {
    if (started_ || closed_) return Error{"instance already started"};
    started_ = true;
    raiseDescriptorLimit();
    if (runtime_.fast.relayThreads > 0) {
      auto pool = RelayPool::start(runtime_.fast.relayThreads);
      if (!pool) {
        close();
        return pool.error();
      }
      relays_ = std::move(*pool);
      // A network change then ends the pool's connections on their own threads.
      relays_->onHandOver([d = dialer_.get()](int fd, Loop& owner) { d->handedTo(fd, owner); });
      runtime_.relays = relays_.get();
    }
    for (auto& in : inbounds_) {
      if (auto s = in->start(); !s) {
        close();
        return s;
      }
    }
    if (followNetwork()) startFollower();
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "tvpn-engine");
      preferShortSlices();
      // A peer that resets while the relay writes or splices into its socket
      // is an EPIPE for this thread, never the end of the embedding process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      loop_->run();
    });
    std::lock_guard lock(runningLock_);
    running_ = true;
    return {};
  }

  void networkChanged() override {
    std::lock_guard lock(runningLock_);
    if (running_) loop_->post([this] { apply(readUplink(ownInterfaces_)); });
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    {
      std::lock_guard lock(runningLock_);
      running_ = false;
    }
    if (thread_.joinable()) {
      loop_->stop();
      thread_.join();
    }
    follower_.reset();
    inbounds_.clear();  // drops every relay ticket: before the pool goes
    runtime_.relays = nullptr;
    relays_.reset();
    runtime_.router = nullptr;
    router_.reset();
    outbounds_.clear();
    resolver_.reset();
  }

 private:
  // Before the loop runs; without netlink the dialer keeps reading the table.
  void startFollower() {
    auto f = NetworkFollower::start(*loop_, ownInterfaces_, [this](const Uplink&) { networkChanged(); });
    if (!f) return runtime_.log(format("network follower: %s", f.error().message));
    follower_ = std::move(*f);
    toldUplink_ = follower_->current().interface;
    dialer_->follow();
    dialer_->useUplink(follower_->current());
  }

  void apply(const Uplink& uplink) {
    // One line per move: the other family's route following, or addresses
    // changing on the same uplink, is applied but not told again.
    if (uplink.interface != toldUplink_) {
      toldUplink_ = uplink.interface;
      runtime_.log(uplink.online() ? format("network: uplink %s", uplink.interface) : "network: offline");
    }
    dialer_->useUplink(uplink);
    for (auto& i : inbounds_) i->networkChanged(uplink);
    for (auto& o : outbounds_) o->networkChanged(uplink.online());
  }

  std::shared_ptr<const Config> config_;
  Options options_;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Resolver> resolver_;
  std::unique_ptr<Dialer> dialer_;
  Runtime runtime_;
  std::vector<std::unique_ptr<Outbound>> outbounds_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<RelayPool> relays_;
  std::vector<std::unique_ptr<Inbound>> inbounds_;
  std::vector<std::string> ownInterfaces_;  // the TUN inbounds' names: never the uplink
  std::unique_ptr<NetworkFollower> follower_;
  std::optional<std::string> toldUplink_;  // the uplink the log last named (empty: offline)
  std::thread thread_;
  bool started_ = false;
  bool closed_ = false;
  std::mutex runningLock_;  // guards running_: networkChanged() may come from any thread
  bool running_ = false;
};

}  // namespace

Result<std::unique_ptr<Instance>> create(std::shared_ptr<const Config> config, Options options) {
  if (!config) return Error{"no configuration"};
  auto loop = Loop::create();
  if (!loop) return loop.error();
  auto instance = std::make_unique<EngineInstance>(std::move(config), std::move(options), std::move(*loop));
  if (auto s = instance->build(); !s) return s.error();
  return std::unique_ptr<Instance>(std::move(instance));
}

}  // namespace tvpn::proxy
