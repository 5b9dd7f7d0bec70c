// load() takes documents from outside (the backend's outbounds): it must
// refuse any text cleanly, and never let a secret into its error.
#include <cstdint>
#include <string_view>

#include "proxy/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = tvpn::proxy::load(text);
  if (config) {
    auto instance = tvpn::proxy::create(*config);  // builds objects, touches nothing
    (void)instance;
  }
  return 0;
}
