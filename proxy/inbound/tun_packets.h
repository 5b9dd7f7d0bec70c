#pragma once
// What the parts of the TUN inbound share: the writer that puts packets into
// the TUN (tun_writer.h) and the conversion between the packet path's
// addresses and the engine's (stack/ip_convert.h). Loop thread only.
#include "proxy/core/destination.h"
#include "proxy/inbound/tun_writer.h"
#include "proxy/loop/loop.h"
#include "proxy/stack/ip_convert.h"

namespace tvpn::proxy {

// The packet path's clock: milliseconds of the loop's boot clock.
inline uint64_t nowMs(Loop& loop) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now().time_since_epoch()).count());
}

using stack::toIpAddress;
using stack::toStackAddr;

inline Destination destinationOf(const stack::IpAddr& ip, uint16_t port) {
  Destination d;
  d.ip = toIpAddress(ip);
  d.port = port;
  return d;
}

}  // namespace tvpn::proxy
