#pragma once
// What a test process holds, counted under /proc/self: open descriptors
// and threads, to show that an engine left nothing behind.
#include <dirent.h>

#include <chrono>
#include <thread>

namespace tvpn::testing {

inline int countEntries(const char* dir) {
  int n = 0;
  DIR* d = opendir(dir);
  while (auto* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A joined thread can stay listed under /proc for a moment after join returns
// (the kernel reaps it just after waking the joiner), so give the count a second.
inline int settledThreadCount(int expected) {
  int n = countEntries("/proc/self/task");
  for (int i = 0; i < 100 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = countEntries("/proc/self/task");
  }
  return n;
}

}  // namespace tvpn::testing
