// Runs one engine instance from a document file until SIGINT or SIGTERM,
// so that scripts can measure it from outside. Prints "ready" once started.
#include <signal.h>

#include <cstdio>

#include "common/files.h"
#include "proxy/engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine_run DOCUMENT\n");
    return 2;
  }
  tvpn::Result<std::string> text = tvpn::readWholeFile(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the loop thread exists
  auto config = tvpn::proxy::load(*text);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    return 1;
  }
  auto instance = tvpn::proxy::create(*config);
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().message.c_str());
    return 1;
  }
  if (auto s = (*instance)->start(); !s) {
    std::fprintf(stderr, "%s\n", s.error().message.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig;
  sigwait(&stop, &sig);
  (*instance)->close();
  return 0;
}
