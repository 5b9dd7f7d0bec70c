#pragma once
// The local port a proxy-engine instance's SOCKS inbound listens on, which
// the probe then goes through.
#include "common/result.h"

namespace tvpn {

// A TCP port on 127.0.0.1 that was free a moment ago.
Result<int> freePort();

}  // namespace tvpn
