#include "proxy/loop/loop.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace tvpn::proxy {

struct Watch::Registration {
  int fd;
  uint32_t events;
  Loop::IoCallback callback;
  bool alive = true;
};

// The registration keeps its heap address, so the pointer stored in epoll survives the move; the
// source is left inactive.
Watch::Watch(Watch&& o) noexcept : loop_(o.loop_), reg_(std::exchange(o.reg_, nullptr)) {}
Watch& Watch::operator=(Watch&& o) noexcept {
  if (this != &o) {
    reset();
    loop_ = o.loop_;
    reg_ = std::exchange(o.reg_, nullptr);
  }
  return *this;
}
void Watch::modify(uint32_t events) {
  if (reg_ && reg_->events != events) loop_->modify(reg_, events);
}
uint32_t Watch::events() const { return reg_ ? reg_->events : 0; }
void Watch::reset() {
  if (reg_) loop_->unwatch(std::exchange(reg_, nullptr));
}

Timer::Timer(Timer&& o) noexcept : loop_(o.loop_), id_(std::exchange(o.id_, 0)) {}
Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    cancel();
    loop_ = o.loop_;
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}
void Timer::cancel() {
  if (id_) loop_->cancelTimer(std::exchange(id_, 0));
}

Result<std::unique_ptr<Loop>> Loop::create() {
  std::unique_ptr<Loop> loop(new Loop);
  loop->epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!loop->epoll_.valid()) return errorf("epoll: %s", std::strerror(errno));
  loop->wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!loop->wake_.valid()) return errorf("eventfd: %s", std::strerror(errno));
  loop->timer_.reset(timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!loop->timer_.valid()) return errorf("timerfd: %s", std::strerror(errno));
  // The loop's own two descriptors are the registrations without a Registration.
  for (Fd* own : {&loop->wake_, &loop->timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = own;
    if (epoll_ctl(loop->epoll_.get(), EPOLL_CTL_ADD, own->get(), &ev) != 0)
      return errorf("epoll: %s", std::strerror(errno));
  }
  return loop;
}

Loop::~Loop() {
  for (auto* reg : dead_) delete reg;
}

Result<Watch> Loop::watch(int fd, uint32_t events, IoCallback callback) {
  auto* reg = new Watch::Registration{fd, events, std::move(callback)};
  epoll_event ev{};
  // EPOLLRDHUP is added here and not stored, so events() returns just what the caller asked for.
  ev.events = events | EPOLLRDHUP;
  ev.data.ptr = reg;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    int err = errno;
    delete reg;
    return errorf("epoll: %s", std::strerror(err));
  }
  return Watch(this, reg);
}

void Loop::modify(Watch::Registration* reg, uint32_t events) {
  reg->events = events;
  epoll_event ev{};
  ev.events = events | EPOLLRDHUP;
  ev.data.ptr = reg;
  epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, reg->fd, &ev);
}

void Loop::unwatch(Watch::Registration* reg) {
  // The descriptor must still be open here, so an owner resets its watch before it closes the
  // socket.
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, reg->fd, nullptr);
  reg->alive = false;  // the callback may be running: it is freed after the round
  dead_.push_back(reg);  // events for it may still sit in the current batch
}

Timer Loop::after(std::chrono::microseconds delay, std::function<void()> callback) {
  uint64_t id = nextTimerId_++;
  timers_.emplace(id, std::move(callback));
  timerQueue_.push({Clock::now() + delay, id});
  return Timer(this, id);
}

// The queue entry stays behind until it reaches the top, where its id is no longer found and it is
// skipped.
void Loop::cancelTimer(uint64_t id) { timers_.erase(id); }

void Loop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(postLock_);
    posted_.push_back(std::move(fn));
    havePosted_ = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void Loop::stop() {
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

int Loop::armTimer() {
  while (!timerQueue_.empty() && !timers_.count(timerQueue_.top().id)) timerQueue_.pop();
  auto due = timerQueue_.empty() ? Clock::time_point::max() : timerQueue_.top().due;
  if (due != Clock::time_point::max() && due <= Clock::now()) return 0;
  if (due != armed_) {
    itimerspec spec{};  // all zero: disarmed
    if (due != Clock::time_point::max()) spec.it_value = toTimespec(due);
    timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
    armed_ = due;
  }
  return -1;
}

void Loop::runTimers() {
  auto now = Clock::now();
  while (!timerQueue_.empty() && timerQueue_.top().due <= now) {
    uint64_t id = timerQueue_.top().id;
    timerQueue_.pop();
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // Moved out and erased before the call, so the callback may drop its own handle or arm new
    // timers while it runs.
    auto fn = std::move(it->second);
    timers_.erase(it);
    fn();
  }
}

void Loop::runPosted() {
  // Cleared before the swap: a post() that slips in between is either taken by this swap or leaves
  // the flag set for the next turn.
  if (!havePosted_.exchange(false)) return;
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(postLock_);
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
}

void Loop::run() {
  epoll_event events[128];
  for (;;) {
    if (stopping_) return;
    int n = epoll_wait(epoll_.get(), events, 128, armTimer());
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      void* ptr = events[i].data.ptr;
      if (ptr == &wake_ || ptr == &timer_) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(static_cast<Fd*>(ptr)->get(), &count, sizeof count);
        if (ptr == &timer_) armed_ = Clock::time_point::max();  // a one-shot: it disarmed itself
        continue;
      }
      auto* reg = static_cast<Watch::Registration*>(ptr);
      if (reg->alive) reg->callback(events[i].events);
    }
    for (auto* reg : dead_) delete reg;
    dead_.clear();
    runPosted();
    runTimers();
  }
}

}  // namespace tvpn::proxy
