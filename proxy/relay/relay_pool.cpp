#include "proxy/relay/relay_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "common/format.h"
#include "proxy/core/socket_stream.h"

namespace tvpn::proxy {
namespace {

constexpr size_t kMaxThreads = 4;

class LocalRelay : public RelayTicket {
 public:
  explicit LocalRelay(std::unique_ptr<Relay> relay) : relay_(std::move(relay)) {}
  void start() override { relay_->start(); }

 private:
  std::unique_ptr<Relay> relay_;
};

// What a relay needs to start on a pool thread; shared, as posted work is copyable.
struct Handover {
  Fd a, b;
  std::string aToB, bToA;
  std::function<void()> done;
  std::chrono::milliseconds idle;
};

}  // namespace

struct RelayPool::Worker {
  std::unique_ptr<Loop> loop;
  std::thread thread;
  std::atomic<size_t> relays{0};  // started and not yet ended
  std::unordered_map<uint64_t, std::unique_ptr<Relay>> running;  // pool thread only

  void end(uint64_t id) {
    if (running.erase(id)) relays.fetch_sub(1);
  }
};

// The home side of a relay on a pool thread. `over` is read and written on
// the home thread only: set when the ticket is dropped or `done` ran.
class RelayPool::Remote : public RelayTicket {
 public:
  Remote(std::shared_ptr<Worker> worker, Loop& home, std::shared_ptr<Handover> handover)
      : worker_(std::move(worker)), home_(home), handover_(std::move(handover)) {}
  ~Remote() override {
    if (!started_ || *over_) return;
    *over_ = true;
    Worker* w = worker_.get();  // a stopped loop drops the work with the worker
    uint64_t id = id_;
    w->loop->post([w, id] { w->end(id); });
  }
  void start() override;

 private:
  std::shared_ptr<Worker> worker_;  // the pool's end stops it; a late ticket still posts safely
  Loop& home_;
  std::shared_ptr<Handover> handover_;
  bool started_ = false;
  uint64_t id_ = 0;
  std::shared_ptr<bool> over_ = std::make_shared<bool>(false);
};

// On the pool thread: the relay over the handed sockets; its end is
// reported to the home loop, where a dropped ticket makes it silent.
void RelayPool::Remote::start() {
  static std::atomic<uint64_t> ids{0};
  started_ = true;
  id_ = ++ids;
  worker_->relays.fetch_add(1);
  Worker* worker = worker_.get();
  Loop* home = &home_;
  uint64_t id = id_;
  auto over = over_;
  auto handover = std::move(handover_);
  worker->loop->post([worker, id, home, over, handover] {
    Loop& loop = *worker->loop;
    auto ended = [worker, id, home, over, done = std::move(handover->done)] {
      home->post([over, done] {
        if (*over) return;
        *over = true;
        done();
      });
      worker->end(id);  // destroys the relay that calls this
    };
    auto relay = std::make_unique<Relay>(loop, std::make_unique<SocketStream>(loop, std::move(handover->a)),
                                         std::make_unique<SocketStream>(loop, std::move(handover->b)),
                                         std::move(handover->aToB), std::move(handover->bToA), std::move(ended),
                                         handover->idle);
    Relay& r = *relay;
    worker->running.emplace(id, std::move(relay));
    r.start();
  });
}

size_t RelayPool::threadsForThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  size_t cpus = size_t(CPU_COUNT(&set));
  return cpus <= 1 ? 0 : std::min(cpus, kMaxThreads);
}

Result<std::unique_ptr<RelayPool>> RelayPool::start(size_t threads) {
  std::unique_ptr<RelayPool> pool(new RelayPool);
  for (size_t i = 0; i < threads; ++i) {
    auto loop = Loop::create();
    if (!loop) return loop.error();
    auto w = std::make_shared<Worker>();
    w->loop = std::move(*loop);
    try {
      w->thread = std::thread([raw = w->loop.get()] {
        // A peer that resets while we splice into it is an EPIPE, never a signal.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        raw->run();
      });
    } catch (const std::system_error& e) {
      return errorf("relay thread: %s", e.what());
    }
    pthread_setname_np(w->thread.native_handle(), "tvpn-relay");
    pool->workers_.push_back(std::move(w));
  }
  return pool;
}

RelayPool::~RelayPool() {
  for (auto& w : workers_) {
    w->loop->stop();
    if (w->thread.joinable()) w->thread.join();
    w->running.clear();  // the loop has returned: safe on this thread
  }
}

std::shared_ptr<RelayPool::Worker> RelayPool::leastBusy() {
  return *std::min_element(workers_.begin(), workers_.end(),
                            [](const auto& x, const auto& y) { return x->relays.load() < y->relays.load(); });
}

// A relay on its home loop that moves to the pool on bulk; the spent one
// stays here, silent, until the ticket goes.
class RelayPool::Moving : public RelayTicket {
 public:
  Moving(RelayPool& pool, Loop& home, std::unique_ptr<Relay> relay, std::function<void()> done,
         std::chrono::milliseconds idle)
      : local_(std::move(relay)) {
    local_->moveOnBulk([this, &pool, &home, done = std::move(done), idle](Relay::Handover h) {
      auto handover = std::make_shared<Handover>(
          Handover{std::move(h.a), std::move(h.b), std::move(h.aToB), std::move(h.bToA), done, idle});
      auto worker = pool.leastBusy();
      if (pool.handedOver_) {
        for (int fd : {handover->a.get(), handover->b.get()}) pool.handedOver_(fd, *worker->loop);
      }
      remote_ = std::make_unique<Remote>(std::move(worker), home, std::move(handover));
      remote_->start();
    });
  }
  void start() override { local_->start(); }

 private:
  std::unique_ptr<Relay> local_;
  std::unique_ptr<Remote> remote_;
};

size_t RelayPool::running() const {
  size_t n = 0;
  for (const auto& w : workers_) n += w->relays.load();
  return n;
}

std::unique_ptr<RelayTicket> RelayPool::run(RelayPool* pool, Loop& home, std::unique_ptr<Stream> a,
                                            std::unique_ptr<Stream> b, std::string aToB, std::string bToA,
                                            std::function<void()> done, std::chrono::milliseconds idle) {
  bool movable = pool && !pool->workers_.empty() && a->kernelSocket() >= 0 && b->kernelSocket() >= 0;
  if (!movable) {
    return std::make_unique<LocalRelay>(std::make_unique<Relay>(home, std::move(a), std::move(b), std::move(aToB),
                                                                std::move(bToA), std::move(done), idle));
  }
  auto relay = std::make_unique<Relay>(home, std::move(a), std::move(b), std::move(aToB), std::move(bToA), done, idle);
  return std::make_unique<Moving>(*pool, home, std::move(relay), std::move(done), idle);
}

}  // namespace tvpn::proxy
