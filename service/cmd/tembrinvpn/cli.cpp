#include "service/cmd/tembrinvpn/cli.h"

#include <cstdio>
#include <cstring>

namespace tvpn::cli {
int run(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
    std::printf("tembrinvpn 1.0.0\n");
    return 0;
  }
  return 2;
}
}  // namespace tvpn::cli
