#include "service/service_linux.h"

#include <cstdio>

namespace tvpn {
int runConsole() {
  std::fprintf(stderr, "service mode not built yet\n");
  return 1;
}
}  // namespace tvpn
