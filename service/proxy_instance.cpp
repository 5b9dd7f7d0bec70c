#include "service/proxy_instance.h"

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

}  // namespace tvpn
