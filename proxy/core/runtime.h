#pragma once
// What an instance lends to its inbounds and outbounds. It outlives all of
// them; they keep a reference.
#include <functional>
#include <string_view>

#include "proxy/engine.h"
#include "proxy/loop/loop.h"

namespace tvpn::proxy {

class Router;
class Dialer;

struct Runtime {
  Loop& loop;
  const Options& options;
  Dialer& dialer;
  Router* router = nullptr;  // set once the outbounds exist, before inbounds are made
  bool verbose = false;      // "loglevel" "debug" or "info"

  // Log lines go to Options::log, if set. Never pass a secret.
  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }
};

}  // namespace tvpn::proxy
