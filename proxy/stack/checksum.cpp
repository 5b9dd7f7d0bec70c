#include "proxy/stack/checksum.h"

namespace tvpn::proxy::stack {

uint32_t sumBytes(const uint8_t* p, size_t n, uint32_t acc) {
  uint64_t s = acc;
  size_t i = 0;
  for (; i + 1 < n; i += 2) s += uint32_t(p[i] << 8 | p[i + 1]);
  if (i < n) s += uint32_t(p[i] << 8);
  while (s >> 32) s = (s & 0xffffffffu) + (s >> 32);
  return uint32_t(s);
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
