#pragma once
// Packets the stack makes up: TCP segments (resets, a held SYN re-sent), UDP
// datagrams carrying replies, ICMP unreachable. Each writes a complete IP
// packet with finished checksums into the caller's buffer and returns its
// length, or 0 when it does not fit or must not be sent. Allocation-free.
#include <cstddef>
#include <cstdint>

#include "proxy/stack/packet.h"

namespace tvpn::proxy::stack {

struct TcpSegment {
  FlowKey key;  // the new packet's addresses and ports
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  const uint8_t* options = nullptr;  // at most 40 bytes, a multiple of 4
  size_t optionsLen = 0;
};

size_t buildTcp(const TcpSegment& s, uint8_t* out, size_t cap);

// The reset a TCP answers to `p` (RFC 793, "Reset Generation"): none for a
// reset.
size_t buildResetFor(const Packet& p, uint8_t* out, size_t cap);

size_t buildUdp(const FlowKey& key, const uint8_t* payload, size_t n, uint8_t* out, size_t cap);

enum class Unreachable : uint8_t { Port, Host };

// ICMP (v4: destination unreachable, v6: destination unreachable) from
// p's destination to its source, quoting as much of `p` as the minimum MTU
// allows. None for ICMP errors, fragments or non-unicast sources.
size_t buildUnreachable(const Packet& p, Unreachable kind, uint8_t* out, size_t cap);

// ICMP "fragmentation needed" (v4) or "packet too big" (v6) for `p`, naming
// `mtu` as the largest packet that passes; the same rules as above.
size_t buildTooBig(const Packet& p, uint16_t mtu, uint8_t* out, size_t cap);

}  // namespace tvpn::proxy::stack
