/*
 * Runs each task on a detached thread and counts the unfinished ones, so wait can block until none
 * remain.
 */
#include "service/task_group.h"

#include <system_error>
#include <thread>

#include "common/format.h"

namespace tvpn {

Status TaskGroup::spawn(std::function<void()> task) {
  {
    // Counted before the thread starts, or wait could return too early.
    std::lock_guard guard(lock_);
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)] {
      task();
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    finished();
    return errorf("start task: %s", e.what());
  }
  return {};
}

void TaskGroup::finished() {
  std::lock_guard guard(lock_);
  // Notified under the lock, so a waiter cannot return and destroy the group during the call.
  if (--running_ == 0) done_.notify_all();
}

void TaskGroup::wait() {
  std::unique_lock guard(lock_);
  done_.wait(guard, [this] { return running_ == 0; });
}

}  // namespace tvpn
