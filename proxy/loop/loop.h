#pragma once
// An epoll event loop: the engine instance's own, and one per thread of its
// relay pool (relay/relay_pool.h).
//
// Threads: a loop runs in one thread (for the instance's loop, its loop thread). Every
// callback runs in that thread, and everything the loop owns (watches,
// timers) is touched only there, with two exceptions: post() and stop() may
// be called from any thread, and watches may be created before run() starts
// (the instance binds its listeners on the caller's thread, then starts the
// loop thread). Once run() has returned, the owner destroys its objects on
// its own thread; destroying watches and timers then is safe too.
//
// Ownership: a Watch or Timer handle unregisters itself when destroyed, also
// from inside its own callback; the loop never calls a callback whose handle
// is gone. Callbacks are level-triggered (epoll without EPOLLET).
//
// Time: timers run on the boot clock (common/boot_clock.h), and a timerfd on
// CLOCK_BOOTTIME wakes the loop for the first of them, so a timer whose time
// passed while the machine slept runs right after the resume.
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

#include "common/boot_clock.h"
#include "common/result.h"
#include "proxy/net/fd.h"

namespace tvpn::proxy {

class Loop;

class Watch {
 public:
  Watch() = default;
  Watch(Watch&& o) noexcept;
  Watch& operator=(Watch&& o) noexcept;
  ~Watch() { reset(); }

  // EPOLLIN / EPOLLOUT (EPOLLRDHUP, EPOLLERR and EPOLLHUP are always reported).
  void modify(uint32_t events);
  uint32_t events() const;
  bool active() const { return reg_ != nullptr; }
  void reset();

 private:
  friend class Loop;
  struct Registration;
  Watch(Loop* loop, Registration* reg) : loop_(loop), reg_(reg) {}
  Loop* loop_ = nullptr;
  Registration* reg_ = nullptr;
};

class Timer {
 public:
  Timer() = default;
  Timer(Timer&& o) noexcept;
  Timer& operator=(Timer&& o) noexcept;
  ~Timer() { cancel(); }
  bool pending() const { return id_ != 0; }
  void cancel();

 private:
  friend class Loop;
  Timer(Loop* loop, uint64_t id) : loop_(loop), id_(id) {}
  Loop* loop_ = nullptr;
  uint64_t id_ = 0;
};

class Loop {
 public:
  using Clock = BootClock;
  using IoCallback = std::function<void(uint32_t events)>;

  static Result<std::unique_ptr<Loop>> create();
  ~Loop();

  // Registers fd (which the caller keeps open while the watch lives).
  Result<Watch> watch(int fd, uint32_t events, IoCallback callback);
  // Runs callback once after delay; cancel by dropping the handle.
  Timer after(std::chrono::microseconds delay, std::function<void()> callback);

  // Thread-safe: runs fn in the loop thread soon. Work posted after stop()
  // is dropped when the loop is destroyed.
  void post(std::function<void()> fn);
  // Thread-safe: makes run() return after the current callback.
  void stop();
  // Runs until stop(). Call from exactly one thread.
  void run();

  Clock::time_point now() const { return Clock::now(); }

 private:
  friend class Watch;
  friend class Timer;
  struct TimerEntry {
    Clock::time_point due;
    uint64_t id;
    bool operator>(const TimerEntry& o) const { return due > o.due || (due == o.due && id > o.id); }
  };
  Loop() = default;
  void unwatch(Watch::Registration* reg);
  void modify(Watch::Registration* reg, uint32_t events);
  void cancelTimer(uint64_t id);
  // Arms timer_ for the first pending timer; epoll's timeout: 0 when one is
  // due already, else none.
  int armTimer();
  void runTimers();
  void runPosted();

  Fd epoll_;
  Fd wake_;  // eventfd: post() and stop() wake the loop through it
  Fd timer_;  // timerfd (CLOCK_BOOTTIME, absolute): the first timer's due time
  Clock::time_point armed_ = Clock::time_point::max();
  std::vector<Watch::Registration*> dead_;  // freed after each dispatch round
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<>> timerQueue_;
  std::unordered_map<uint64_t, std::function<void()>> timers_;
  uint64_t nextTimerId_ = 1;
  std::mutex postLock_;  // guards posted_
  std::vector<std::function<void()>> posted_;
  // Read without the lock each turn: most turns have nothing posted.
  std::atomic<bool> havePosted_ = false;
  std::atomic<bool> stopping_ = false;
};

}  // namespace tvpn::proxy
