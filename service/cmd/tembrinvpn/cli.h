#pragma once
// The tembrinvpn commands. Everything the program touches outside itself
// (the socket, the clock, the waits, the two output streams) comes in
// through Context, so tests can run the real commands against a scripted
// socket with short waits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "service/cmd/tembrinvpn/service_client.h"

namespace tvpn::cli {

struct ConnectWaits {
  std::chrono::milliseconds poll{500};      // between state requests
  std::chrono::milliseconds recheck{1500};  // before believing "failed" or "disconnected"
  std::chrono::milliseconds limit{70000};   // for the whole wait
};

struct Context {
  ServiceClient client;
  ConnectWaits waits;
  std::ostream& out;
  std::ostream& err;
  std::function<int64_t()> nowMs;  // milliseconds since the epoch
};

extern const char* const kUsage;

// Runs one command line (without the program name); returns the exit status.
int run(const std::vector<std::string>& args, Context& ctx);

// The program: production socket, waits and clock.
int run(int argc, char** argv);

}  // namespace tvpn::cli
