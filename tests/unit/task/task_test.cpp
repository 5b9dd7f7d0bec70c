// Tasks on the GLib main loop: ordering, results through nested awaits,
// detached tasks, time limits, and destruction while a wait is pending (the
// callbacks must never reach a freed frame; the ASan build checks that).
#include "toolkit/task.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using toolkit::AsyncResult;
using toolkit::blockOn;
using toolkit::GioCall;
using toolkit::Sleep;
using toolkit::Task;

namespace {

void drain(unsigned ms) {
  gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

Task<int> add(int a, int b) {
  co_await Sleep(5);
  co_return a + b;
}

Task<std::string> describe(std::vector<std::string>* log) {
  log->push_back("begin");
  int sum = co_await add(2, 3);
  log->push_back("sum " + std::to_string(sum));
  int again = co_await add(sum, 1);
  co_return "done " + std::to_string(again);
}

TEST(Task, RunsLazilyAndReturnsThroughNestedAwaits) {
  std::vector<std::string> log;
  Task<std::string> t = describe(&log);
  EXPECT_TRUE(log.empty()) << "a task must not run before it is started";
  EXPECT_EQ(blockOn(std::move(t)), "done 6");
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "sum 5"}));
}

Task<void> record(std::vector<int>* order, int id, unsigned ms) {
  co_await Sleep(ms);
  order->push_back(id);
}

TEST(Task, DetachedTasksFinishOnTheirOwnInTimerOrder) {
  std::vector<int> order;
  record(&order, 1, 40).detach();
  record(&order, 2, 10).detach();
  record(&order, 3, 0).detach();
  drain(100);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST(Task, AwaitingAStartedTaskWaitsForItsEnd) {
  auto outer = []() -> Task<int> {
    Task<int> inner = add(20, 22);
    inner.start();
    co_await Sleep(1);
    co_return co_await inner;
  };
  EXPECT_EQ(blockOn(outer()), 42);
}

// A GIO read on a pipe that never gets data: only the awaiter's own limit or
// cancellation ends it.
struct Pipe {
  int fds[2];
  GInputStream* in;
  Pipe() {
    EXPECT_TRUE(g_unix_open_pipe(fds, FD_CLOEXEC, nullptr));
    in = g_unix_input_stream_new(fds[0], TRUE);
  }
  ~Pipe() {
    g_object_unref(in);
    close(fds[1]);
  }
};

Task<std::string> readOnce(GInputStream* in, unsigned limitMs) {
  AsyncResult r = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_input_stream_read_bytes_async(in, 16, G_PRIORITY_DEFAULT, c, cb, d);
      },
      limitMs);
  GError* err = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(in, r.get(), &err);
  if (!bytes) {
    std::string what = r.timedOut() ? "timed out" : err->message;
    g_error_free(err);
    co_return what;
  }
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  std::string text(data, n);
  g_bytes_unref(bytes);
  co_return text;
}

TEST(Task, GioCallDeliversTheResult) {
  Pipe p;
  ASSERT_EQ(write(p.fds[1], "hello", 5), 5);
  EXPECT_EQ(blockOn(readOnce(p.in, 0)), "hello");
}

TEST(Task, GioCallTimeLimitCancelsTheOperation) {
  Pipe p;
  EXPECT_EQ(blockOn(readOnce(p.in, 30)), "timed out");
}

TEST(Task, DestroyingAWaitingTaskCancelsItsGioCall) {
  Pipe p;
  {
    Task<std::string> t = readOnce(p.in, 0);
    t.start();
    drain(10);
    EXPECT_FALSE(t.done());
  }  // destroyed while the read is pending
  drain(20);  // the cancelled read's callback runs now and must only clean up
  // The stream is free again: a new read works.
  ASSERT_EQ(write(p.fds[1], "x", 1), 1);
  EXPECT_EQ(blockOn(readOnce(p.in, 0)), "x");
}

TEST(Task, DestroyingAWaitingTaskRemovesItsTimer) {
  std::vector<int> order;
  {
    Task<void> t = record(&order, 1, 20);
    t.start();
  }
  drain(60);
  EXPECT_TRUE(order.empty());
}

Task<void> chain(std::vector<int>* order, GInputStream* in) {
  co_await readOnce(in, 0);
  order->push_back(1);
}

TEST(Task, DestroyingAnOuterTaskCancelsTheInnerWait) {
  Pipe p;
  std::vector<int> order;
  {
    Task<void> t = chain(&order, p.in);
    t.start();
    drain(10);
  }
  drain(20);
  EXPECT_TRUE(order.empty());
}

}  // namespace
