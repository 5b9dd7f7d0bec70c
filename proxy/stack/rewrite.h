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

// Replaces the source (`source`) or the destination address of a packet
// of any carried protocol, updating the IPv4 header checksum and the
// transport checksums that cover addresses (TCP, UDP, ICMPv6). Packets with
// finished checksums only.
void rewriteAddress(Packet& p, bool source, const IpAddr& to);

// An ICMP error quotes the packet it is about. Through a NAT the quoted
// source must be rewritten as well, or the sender cannot match the error
// to its socket: replaces a quoted source `from` by `to`; other packets are
// left alone.
void rewriteQuotedSource(Packet& p, const IpAddr& from, const IpAddr& to);

// Lowers the MSS option of a SYN (or SYN-ACK) to `maxMss`; true when it
// changed. Packets without SYN or without the option are left alone.
bool clampMss(Packet& p, uint16_t maxMss, bool partial);

}  // namespace tvpn::proxy::stack
