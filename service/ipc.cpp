#include "service/ipc.h"

namespace tvpn {
int callCommand(const std::vector<std::string>&) { return 2; }
}
