#pragma once
// One request per connection to the service's control socket: connect
// within 3 seconds, then 15 seconds for the request and its reply line.
#include <chrono>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace tvpn::cli {

inline constexpr const char* kSocketPath = "/run/tembrinvpn/service.sock";

class ServiceClient {
 public:
  explicit ServiceClient(std::string socketPath = kSocketPath) : path_(std::move(socketPath)) {}

  // The reply object; an error when the service cannot be reached, the
  // reply is not a JSON object, or the reply says "ok": false.
  Result<Json> call(const Json& request) const;

 private:
  std::string path_;
};

}  // namespace tvpn::cli
