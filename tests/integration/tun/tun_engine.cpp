// Test driver: runs one engine instance from a document file until SIGTERM
// or SIGINT, the way the service runs it. Prints "started" once it runs, or
// the error and exits 1.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "proxy/engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tun_engine DOCUMENT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the loop thread exists
  auto config = tvpn::proxy::load(text.str());
  if (!config) return std::printf("engine config: %s\n", config.error().message.c_str()), 1;
  tvpn::proxy::Options options;
  options.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  auto instance = tvpn::proxy::create(*config, options);
  if (!instance) return std::printf("engine: %s\n", instance.error().message.c_str()), 1;
  if (auto s = (*instance)->start(); !s) {
    (*instance)->close();
    return std::printf("engine start: %s\n", s.error().message.c_str()), 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*instance)->close();
  return 0;
}
