#pragma once
// The "servers" list of the proxy outbounds ("socks", "http"): each with
// "address", "port" and optional "users" [{"user", "pass"}]. The first
// server is used; a failure to reach it is the dial's failure.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tvpn::proxy {

struct ProxyServer {
  std::string host;
  uint16_t port = 0;
  std::string user;  // empty: no authentication
  std::string pass;
};

// Errors name the member ("servers 1: port: ..."), never a user's values.
Result<std::vector<ProxyServer>> parseServers(const Json& settings);

}  // namespace tvpn::proxy
