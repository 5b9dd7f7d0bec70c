#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "proxy/loop/loop.h"

namespace tvpn::proxy {
namespace {

using namespace std::chrono_literals;

TEST(Loop, RunsPostedWorkAndTimersInItsThread) {
  auto loop = Loop::create().value();
  std::thread::id loopThread;
  std::vector<int> order;
  Timer late = loop->after(30ms, [&] { order.push_back(3); });
  Timer cancelled = loop->after(10ms, [&] { order.push_back(99); });
  Timer early = loop->after(5ms, [&] { order.push_back(2); });
  cancelled.cancel();
  Timer stopper = loop->after(50ms, [&] { loop->stop(); });
  std::thread runner([&] {
    loopThread = std::this_thread::get_id();
    loop->run();
  });
  std::thread::id postedIn;
  std::thread([&] { loop->post([&] { postedIn = std::this_thread::get_id(); order.insert(order.begin(), 1); }); }).join();
  runner.join();
  EXPECT_EQ(postedIn, loopThread);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Loop, AWatchMayDropItselfAndItsNeighbourInsideACallback) {
  auto loop = Loop::create().value();
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  Fd a0(a[0]), a1(a[1]), b0(b[0]), b1(b[1]);
  ASSERT_EQ(::write(a1.get(), "x", 1), 1);
  ASSERT_EQ(::write(b1.get(), "y", 1), 1);
  int calls = 0;
  Watch wa, wb;
  auto dropBoth = [&](uint32_t) {
    ++calls;
    wa.reset();
    wb.reset();
    loop->stop();
  };
  wa = loop->watch(a0.get(), EPOLLIN, dropBoth).value();
  wb = loop->watch(b0.get(), EPOLLIN, dropBoth).value();
  loop->run();
  EXPECT_EQ(calls, 1);  // both were ready in one batch; the second never ran
}

}  // namespace
}  // namespace tvpn::proxy
