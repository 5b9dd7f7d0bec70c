#include "service/proxy_instance.h"

#include <cstring>

#include "service/free_port.h"
#include "service/log.h"

namespace tvpn {

Result<std::unique_ptr<proxy::Instance>> startEngine(const std::string& document,
                                                     std::map<std::string, std::vector<std::string>> hostAddresses,
                                                     std::string reversePathRecord) {
  auto config = proxy::load(document);
  if (!config) return errorf("engine config: %w", config.error());
  proxy::Options options;
  options.hostAddresses = std::move(hostAddresses);
  options.reversePathRecord = std::move(reversePathRecord);
  options.log = [](std::string_view line) { logLine(line); };
  auto instance = proxy::create(*config, std::move(options));
  if (!instance) return errorf("engine: %w", instance.error());
  if (auto s = (*instance)->start(); !s) {
    (*instance)->close();
    return errorf("engine start: %w", s.error());
  }
  return std::move(*instance);
}

Result<std::unique_ptr<proxy::Instance>> startOnLocalPort(int& port, const DocumentForPort& document,
                                                          std::map<std::string, std::vector<std::string>> hostAddresses,
                                                          std::string reversePathRecord) {
  const std::string taken = std::strerror(EADDRINUSE);
  for (int attempt = 1;; ++attempt) {
    Result<std::string> text = document(port);
    if (!text) return text.error();
    auto instance = startEngine(*text, hostAddresses, reversePathRecord);
    if (instance || attempt == 3 || !instance.error().message.ends_with(taken)) return instance;
    Result<int> other = freePort();
    if (!other) return instance;
    port = *other;
  }
}

}  // namespace tvpn
