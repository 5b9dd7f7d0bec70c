#pragma once
// The one log line an outbound writes when its server keeps ending
// connections before it answers, which is how VLESS and VMess servers meet
// a wrong id: written once, and again only after an answer came in between.
// A transport that answers for the server (the "http" header camouflage
// says HTTP 400) gives its reason. The line names the outbound and the
// server, never the id.
#include <memory>
#include <string>

#include "common/format.h"
#include "proxy/core/runtime.h"
#include "proxy/engine.h"

namespace tvpn::proxy {

class ServerRefusal {
 public:
  // place: the outbound as errors name it.
  ServerRefusal(const Runtime& runtime, std::string place) : runtime_(runtime), place_(std::move(place)) {}
  void refused(const ServerAddress& server, const std::string& reason = {}) {
    if (told_) return;
    told_ = true;
    runtime_.log(format("%s: the server %s:%d closed the connection before answering (%sis the id right?)", place_,
                        server.host, server.port, reason.empty() ? "" : reason + "; "));
  }
  void answered() { told_ = false; }

 private:
  const Runtime& runtime_;
  std::string place_;
  bool told_ = false;
};

}  // namespace tvpn::proxy
