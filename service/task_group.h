#pragma once
// Background tasks of one owner, each on a thread of its own; the owner
// waits for them before it goes, so no task outlives what it uses.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/result.h"

namespace tvpn {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait(); }

  // Fails only when the system cannot start another thread.
  Status spawn(std::function<void()> task);
  void wait();

 private:
  void finished();

  std::mutex lock_;
  std::condition_variable done_;
  int running_ = 0;
};

}  // namespace tvpn
