#pragma once
// The watcher's cancellable context: `cancel` ends every wait at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tvpn {

class WatchContext {
 public:
  void cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // Waits `period`; false when the context ended first.
  bool sleep(std::chrono::milliseconds period) {
    std::unique_lock guard(lock_);
    return !changed_.wait_for(guard, period, [this] { return cancelled_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

}  // namespace tvpn
