#pragma once

namespace tvpn {
// The "device" mode: the device information object, indented, to stdout.
int deviceCommand();
}
