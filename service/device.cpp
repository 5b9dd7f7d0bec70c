#include "service/device.h"

namespace tvpn {
int deviceCommand() { return 0; }
}
