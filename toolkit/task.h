#pragma once
// Coroutine tasks on the GLib main loop.
//
// A Task<T> is lazy: it runs when it is awaited, started or detached. Whoever
// holds the Task owns the coroutine frame; destroying a Task that is still
// suspended destroys its frame, and with it the awaiter it is suspended on.
// Every awaiter here undoes its wait in its destructor (timer removed,
// GCancellable cancelled), so a callback never reaches a freed frame.
//
// Everything runs on the thread of the default main context; nothing locks.
//
// g++ 12 frees strings twice in `co_await Aggregate{...}` temporaries, so
// every awaiter has a constructor.
#include <gio/gio.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace toolkit {

template <class T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  bool started = false;
  bool detached = false;

  std::suspend_always initial_suspend() noexcept { return {}; }

  // Resumes the awaiting coroutine, or frees a detached frame.
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& p = self.promise();
      if (p.continuation) return p.continuation;
      if (p.detached) self.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  // The app reports failures as values; an exception here is a bug.
  void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() { return std::move(*value); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // Runs the task up to its first wait, without awaiting it.
  void start() {
    if (h_ && !h_.promise().started) {
      h_.promise().started = true;
      h_.resume();
    }
  }

  bool done() const { return !h_ || h_.done(); }

  // The result of a finished task; call once.
  T result() { return h_.promise().take(); }

  // Lets the task run to its end on its own; its frame frees itself then.
  void detach() && {
    if (!h_) return;
    Handle h = std::exchange(h_, {});
    h.promise().detached = true;
    if (h.done()) {
      h.destroy();
      return;
    }
    if (!h.promise().started) {
      h.promise().started = true;
      h.resume();
    }
  }

  class Awaiter {
   public:
    explicit Awaiter(Handle h) noexcept : h_(h) {}
    bool await_ready() const noexcept { return h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiter) noexcept {
      h_.promise().continuation = waiter;
      if (h_.promise().started) return std::noop_coroutine();
      h_.promise().started = true;
      return h_;
    }
    T await_resume() { return h_.promise().take(); }

   private:
    Handle h_;
  };
  Awaiter operator co_await() & noexcept { return Awaiter(h_); }
  Awaiter operator co_await() && noexcept { return Awaiter(h_); }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// co_await Sleep(ms): resumes after ms milliseconds on the main loop.
class Sleep {
 public:
  explicit Sleep(unsigned ms) : ms_(ms) {}
  Sleep(const Sleep&) = delete;
  Sleep& operator=(const Sleep&) = delete;
  ~Sleep() {
    if (source_) g_source_remove(source_);
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    waiter_ = waiter;
    source_ = g_timeout_add(ms_, &Sleep::expired, this);
  }
  void await_resume() const noexcept {}

 private:
  static gboolean expired(gpointer self) {
    auto* s = static_cast<Sleep*>(self);
    s->source_ = 0;
    s->waiter_.resume();  // may destroy *s: nothing touches it afterwards
    return G_SOURCE_REMOVE;
  }
  unsigned ms_;
  guint source_ = 0;
  std::coroutine_handle<> waiter_;
};

// The outcome of one GIO-style asynchronous call: the GAsyncResult to hand to
// the matching _finish function, and whether the awaiter's own time limit
// cancelled the call.
class AsyncResult {
 public:
  AsyncResult(GAsyncResult* result, bool timedOut) : result_(result), timedOut_(timedOut) {}
  AsyncResult(AsyncResult&& o) noexcept
      : result_(std::exchange(o.result_, nullptr)), timedOut_(o.timedOut_) {}
  AsyncResult(const AsyncResult&) = delete;
  AsyncResult& operator=(const AsyncResult&) = delete;
  AsyncResult& operator=(AsyncResult&&) = delete;
  ~AsyncResult() {
    if (result_) g_object_unref(result_);
  }
  GAsyncResult* get() const { return result_; }
  bool timedOut() const { return timedOut_; }

 private:
  GAsyncResult* result_;
  bool timedOut_;
};

// co_await GioCall(start, limitMs): calls start(cancellable, callback, data),
// which begins one GIO or libsoup *_async operation with those three
// arguments, and resumes with its AsyncResult. With limitMs > 0 the call is
// cancelled after that many milliseconds and the result says so.
class GioCall {
 public:
  using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

  explicit GioCall(Starter start, unsigned limitMs = 0)
      : start_(std::move(start)), limitMs_(limitMs) {}
  GioCall(const GioCall&) = delete;
  GioCall& operator=(const GioCall&) = delete;
  ~GioCall() {
    if (!pending_) return;
    // The operation still holds pending_ and will report G_IO_ERROR_CANCELLED
    // to ready(), which then only frees it.
    pending_->abandoned = true;
    stopTimer(*pending_);
    g_cancellable_cancel(pending_->cancellable);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    pending_ = new Pending;
    pending_->waiter = waiter;
    pending_->cancellable = g_cancellable_new();
    if (limitMs_ > 0) pending_->timer = g_timeout_add(limitMs_, &GioCall::expired, pending_);
    start_(pending_->cancellable, &GioCall::ready, pending_);
  }
  AsyncResult await_resume() {
    Pending* p = std::exchange(pending_, nullptr);
    AsyncResult r(std::exchange(p->result, nullptr), p->timedOut);
    delete p;
    return r;
  }

 private:
  // Shared by the awaiter and the operation; freed by whichever is last.
  struct Pending {
    std::coroutine_handle<> waiter;
    GCancellable* cancellable = nullptr;
    GAsyncResult* result = nullptr;
    guint timer = 0;
    bool timedOut = false;
    bool abandoned = false;
    ~Pending() {
      if (result) g_object_unref(result);
      g_object_unref(cancellable);
    }
  };
  static void stopTimer(Pending& p) {
    if (p.timer) g_source_remove(p.timer);
    p.timer = 0;
  }
  static gboolean expired(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->timer = 0;
    p->timedOut = true;
    g_cancellable_cancel(p->cancellable);
    return G_SOURCE_REMOVE;
  }
  static void ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (p->abandoned) {
      delete p;
      return;
    }
    stopTimer(*p);
    p->result = G_ASYNC_RESULT(g_object_ref(result));
    p->waiter.resume();
  }

  Starter start_;
  unsigned limitMs_;
  Pending* pending_ = nullptr;
};

// Owned GObject references for code that awaits GIO calls.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Runs the default main context until the task has finished and returns its
// result. For tests and command-line helpers; the app itself never blocks.
template <class T>
T blockOn(Task<T> task) {
  task.start();
  while (!task.done()) g_main_context_iteration(nullptr, TRUE);
  return task.result();
}

}  // namespace toolkit
