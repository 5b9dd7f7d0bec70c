#include "proxy/stack/checksum.h"

#include <bit>
#include <cstring>

namespace tvpn::proxy::stack {

// A one's complement sum does not depend on byte order (RFC 1071, 2.B):
// native 32-bit words are added into 64 bits, the result folded to 16 bits
// and swapped once into network order.
uint32_t sumBytes(const uint8_t* p, size_t n, uint32_t acc) {
  uint64_t s = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t w[2];
    std::memcpy(w, p, 8);
    s += uint64_t(w[0]) + w[1];
  }
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    s += w, p += 4, n -= 4;
  }
  if (n >= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    s += w, p += 2, n -= 2;
  }
  bool little = std::endian::native == std::endian::little;
  if (n) s += little ? uint64_t(p[0]) : uint64_t(p[0]) << 8;
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  uint32_t sum = little ? uint32_t(__builtin_bswap16(uint16_t(s))) : uint32_t(s);
  uint64_t total = uint64_t(sum) + acc;
  return uint32_t(total) + uint32_t(total >> 32);
}

uint16_t fold(uint32_t acc) {
  while (acc >> 16) acc = (acc & 0xffff) + (acc >> 16);
  return uint16_t(acc);
}

uint32_t delta(const uint8_t* oldBytes, const uint8_t* newBytes, size_t n) {
  uint32_t d = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    d += uint16_t(~load16(oldBytes + i));
    d += load16(newBytes + i);
  }
  return d;
}

uint32_t delta16(uint16_t oldValue, uint16_t newValue) { return uint32_t(uint16_t(~oldValue)) + newValue; }

void adjust(uint8_t* field, uint32_t d, bool partial) {
  uint16_t v = load16(field);
  if (partial) {
    store16(field, fold(uint32_t(v) + fold(d)));
  } else {
    store16(field, uint16_t(~fold(uint32_t(uint16_t(~v)) + fold(d))));
  }
}

uint32_t pseudoSum(const uint8_t* src, const uint8_t* dst, size_t addrLen, uint8_t proto, uint32_t length) {
  uint32_t s = sumBytes(src, addrLen);
  s = sumBytes(dst, addrLen, s);
  uint64_t t = uint64_t(s) + proto + (length >> 16) + (length & 0xffff);
  return fold(uint32_t((t & 0xffffffffu) + (t >> 32)));
}

}  // namespace tvpn::proxy::stack
