// service: the TembrinVPN system daemon and its one-shot modes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/device.h"
#include "service/ipc.h"
#include "service/net/net.h"
#include "service/probe.h"
#include "service/service_linux.h"
#include "service/version.h"

int main(int argc, char** argv) {
  std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  std::string mode = argc > 1 ? argv[1] : "run";
  if (mode == "call") return tvpn::callCommand(rest);
  if (mode == "probe") return tvpn::probeCommand(rest);
  if (mode == "device") return tvpn::deviceCommand();
  if (mode == "cleanup") {
    tvpn::netStop(tvpn::NetPaths::production());
    return 0;
  }
  if (mode == "version") {
    std::printf("%s\n", tvpn::kVersion);
    return 0;
  }
  // Handler threads may still be running: end the process without running
  // static destructors under their feet.
  int status = tvpn::runConsole();
  std::fflush(nullptr);
  std::_Exit(status);
}
