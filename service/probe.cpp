#include "service/probe.h"

namespace tvpn {
int probeCommand(const std::vector<std::string>&) { return 2; }
}
