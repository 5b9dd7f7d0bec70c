#pragma once
// Each test process gets a private network namespace of its own: what it
// creates there vanishes with the process, and names cannot clash with
// other test runs on this machine.
#include <sched.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace tvpn::testing {

inline void enterPrivateNetns() {
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "needs root";
  ASSERT_EQ(std::system("ip link set lo up"), 0);
}

// Runs a shell command in this namespace; its standard output.
inline std::string sh(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  pclose(f);
  return out;
}

}  // namespace tvpn::testing
