#include "proxy/wireguard/ports.h"

namespace tvpn::wireguard {
namespace {

constexpr uint32_t kTunQuietSeconds = 3600;

}  // namespace

TunnelPorts::TunnelPorts() {
  for (int p : {Tcp, Udp}) {
    seen_[p].assign(65536, 0);
    owned_[p].assign(65536, false);
  }
}

uint16_t TunnelPorts::take(Proto proto, Time now) {
  uint32_t stampNow = stamp(now);
  for (uint32_t tries = 0; tries < 65536u - kFirst; ++tries) {
    uint16_t port = next_[proto];
    next_[proto] = port == 65535 ? kFirst : uint16_t(port + 1);
    uint32_t seen = seen_[proto][port];
    if (owned_[proto][port] || (seen != 0 && stampNow - seen < kTunQuietSeconds)) continue;
    owned_[proto][port] = true;
    return port;
  }
  return 0;
}

}  // namespace tvpn::wireguard
