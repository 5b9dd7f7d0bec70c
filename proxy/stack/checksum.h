#pragma once
// The Internet checksum (RFC 1071) and its incremental update (RFC 1624).
// Allocation-free; called per packet.
//
// Offload rule: a packet the kernel marked as needing a checksum (virtio-net
// header flag NEEDS_CSUM) carries in its TCP/UDP checksum field only the
// pseudo-header sum, not inverted; the kernel finishes the sum over the
// segment later. Such a field takes only changes of the pseudo-header
// (addresses), added without inversion, never changes of ports or options.
#include <cstddef>
#include <cstdint>

namespace tvpn::proxy::stack {

// The 32-bit one's complement accumulation of `n` bytes (odd length padded).
uint32_t sumBytes(const uint8_t* p, size_t n, uint32_t acc = 0);
uint16_t fold(uint32_t acc);

// The change of a checksummed area where `oldBytes` becomes `newBytes`
// (both `n` bytes, n even): sum(~old) + sum(new).
uint32_t delta(const uint8_t* oldBytes, const uint8_t* newBytes, size_t n);
uint32_t delta16(uint16_t oldValue, uint16_t newValue);

// Applies a delta to a big-endian checksum field in place. `partial` is the
// offload form (non-inverted pseudo-header sum); otherwise RFC 1624 eqn. 3.
void adjust(uint8_t* field, uint32_t d, bool partial);

// Pseudo-header sum (RFC 793 / RFC 8200) for a transport segment.
uint32_t pseudoSum(const uint8_t* src, const uint8_t* dst, size_t addrLen, uint8_t proto, uint32_t length);

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace tvpn::proxy::stack
