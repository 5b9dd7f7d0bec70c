#include <gtest/gtest.h>

#include "proxy/wireguard/replay.h"

namespace tvpn::wireguard {
namespace {

TEST(WireguardReplay, WindowTable) {
  constexpr uint64_t W = ReplayWindow::kWindowSize;
  constexpr uint64_t kLimit = UINT64_MAX - (uint64_t(1) << 13);
  constexpr uint64_t big = uint64_t(1) << 40;
  struct Step {
    uint64_t counter;
    bool accepted;
  } steps[] = {
      {0, true},        {0, false},          // duplicate of the very first
      {1, true},        {3, true},           {2, true}, {2, false},  // out of order, then a duplicate
      {2051, true},     // a jump of one ring: the slot of 3 is reused and must be clear
      {3, false},       // now too old
      {2051 - W, false},  // exactly the window size behind: refused
      {2051 - W + 1, true}, {2051 - W + 1, false},
      {2050, true},     {2050, false},
      {big, true},      {big - 1, true},      {big - W, false}, {big - W + 1, true},
      {kLimit - 1, true}, {kLimit, false},    {UINT64_MAX, false},
  };
  ReplayWindow window;
  for (const Step& s : steps) EXPECT_EQ(window.accept(s.counter, kLimit), s.accepted) << s.counter;
}

}  // namespace
}  // namespace tvpn::wireguard
