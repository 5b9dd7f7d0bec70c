#pragma once
// Helpers of the GUI tests: run the main loop until something holds.
#include <glib.h>

#include <functional>

// Iterates the default main context until pred holds or timeout_ms passed.
inline bool spinUntil(const std::function<bool()>& pred, int timeout_ms = 5000) {
  gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!pred()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs the main loop for ms milliseconds.
inline void spinFor(int ms) {
  gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  spinUntil([end] { return g_get_monotonic_time() > end; }, ms + 1000);
}
