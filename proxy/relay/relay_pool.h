#pragma once
// Bulk relays between two plain kernel sockets run on a small pool of loop
// threads of their own, so several bulk connections use several cores; the
// handshakes, user-space streams and the TUN stay on the engine's loop.
// A relay starts on its home loop, so a short exchange (a request and its
// answer) pays no hand-over between threads; when a direction turns out to
// carry bulk, it moves once (Relay::moveOnBulk) to the least busy pool
// thread and stays there.
//
// Threads: run() and dropping a ticket happen on the home loop's thread;
// `done` runs there too. The pool outlives the tickets of relays that have
// not moved; its destructor stops its threads and ends the relays running
// there, and a ticket of one of them dropped after that does nothing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "proxy/core/stream.h"
#include "proxy/loop/loop.h"
#include "proxy/relay/relay.h"

namespace tvpn::proxy {

// A relay made by RelayPool::run. start() may call `done` before it
// returns, as Relay::start() may. Dropping the ticket ends the relay;
// `done` is not called after that.
class RelayTicket {
 public:
  virtual ~RelayTicket() = default;
  virtual void start() = 0;
};

class RelayPool {
 public:
  // One thread per CPU this process may run on, up to a few: the engine's
  // loop and the TUN writer use cores too. 0 on a single CPU.
  static size_t threadsForThisProcess();
  // threads > 0.
  static Result<std::unique_ptr<RelayPool>> start(size_t threads);
  ~RelayPool();
  RelayPool(const RelayPool&) = delete;
  RelayPool& operator=(const RelayPool&) = delete;

  // Relays on the pool's threads now.
  size_t running() const;

  // Before the first run(): told, on the home loop's thread, of each
  // socket that moves to a pool thread and which loop owns it from then on.
  void onHandOver(std::function<void(int fd, Loop& owner)> told) { handedOver_ = std::move(told); }

  // Makes a relay as Relay does, on `home`; with a pool and two kernel
  // sockets it moves to a pool thread once it carries bulk.
  static std::unique_ptr<RelayTicket> run(RelayPool* pool, Loop& home, std::unique_ptr<Stream> a,
                                          std::unique_ptr<Stream> b, std::string aToB, std::string bToA,
                                          std::function<void()> done,
                                          std::chrono::milliseconds idle = Relay::kIdleTimeout);

 private:
  struct Worker;
  class Remote;
  class Moving;
  RelayPool() = default;
  std::shared_ptr<Worker> leastBusy();

  std::vector<std::shared_ptr<Worker>> workers_;
  std::function<void(int, Loop&)> handedOver_;
};

}  // namespace tvpn::proxy
