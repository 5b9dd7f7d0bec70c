#pragma once
// The wait of one route attempt: settled once, by the service's state
// stream, by a newer connect or a disconnect, or by its time limit. The
// waiting coroutine resumes from the main loop, never from inside the
// callback that settled it.
#include <glib.h>

#include <coroutine>

namespace tvpn {

enum class RouteResult { connected, failed, timeout, cancelled };

class RouteWait {
 public:
  explicit RouteWait(unsigned limitMs) : limitMs_(limitMs) {}
  RouteWait(const RouteWait&) = delete;
  RouteWait& operator=(const RouteWait&) = delete;
  ~RouteWait() {
    if (timer_) g_source_remove(timer_);
    if (wake_) g_source_remove(wake_);
  }

  // The first call decides; later ones change nothing.
  void settle(RouteResult result) {
    if (settled_) return;
    settled_ = true;
    result_ = result;
    if (waiter_ && !wake_) wake_ = g_idle_add(&RouteWait::resume, this);
  }

  bool await_ready() const noexcept { return settled_; }
  void await_suspend(std::coroutine_handle<> waiter) {
    waiter_ = waiter;
    timer_ = g_timeout_add(limitMs_, &RouteWait::expired, this);
  }
  RouteResult await_resume() const noexcept { return result_; }

 private:
  static gboolean expired(gpointer self) {
    auto* w = static_cast<RouteWait*>(self);
    w->timer_ = 0;
    w->settle(RouteResult::timeout);
    return G_SOURCE_REMOVE;
  }
  static gboolean resume(gpointer self) {
    auto* w = static_cast<RouteWait*>(self);
    w->wake_ = 0;
    if (w->timer_) g_source_remove(w->timer_);
    w->timer_ = 0;
    w->waiter_.resume();  // may destroy *w
    return G_SOURCE_REMOVE;
  }

  unsigned limitMs_;
  bool settled_ = false;
  RouteResult result_ = RouteResult::timeout;
  std::coroutine_handle<> waiter_;
  guint timer_ = 0;
  guint wake_ = 0;
};

}  // namespace tvpn
