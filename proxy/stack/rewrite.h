#pragma once
// In-place rewrites of parsed packets with incremental checksum updates
// (RFC 1624), honouring the offload rule of checksum.h. Allocation-free.
#include <cstdint>

#include "proxy/stack/packet.h"

namespace tvpn::proxy::stack {

// Replaces the addresses and ports of a TCP or UDP packet. The new
// addresses must have the packet's family. `partial`: the transport
// checksum holds only the pseudo-header sum (NEEDS_CSUM).
void rewriteEndpoints(Packet& p, const IpAddr& src, uint16_t sport, const IpAddr& dst, uint16_t dport, bool partial);

// Lowers the MSS option of a SYN (or SYN-ACK) to `maxMss`; true when it
// changed. Packets without SYN or without the option are left alone.
bool clampMss(Packet& p, uint16_t maxMss, bool partial);

}  // namespace tvpn::proxy::stack
