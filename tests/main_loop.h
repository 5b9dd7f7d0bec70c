#pragma once
// Helpers of the tests on the GLib main loop: run it for a while, or until something holds.
#include <glib.h>

#include <functional>

// Iterates the default main context until pred holds or timeout_ms passed;
// the default is generous, for a loaded machine: only a failure waits it out.
inline bool spinUntil(const std::function<bool()>& pred, int timeout_ms = 15000) {
  gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!pred()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs the main loop for ms milliseconds, one dispatch at a time with the
// clock checked in between: an animation keeps sources ready all the time,
// and draining them first never ends.
inline void spinFor(int ms) {
  gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}
