#include "proxy/stack/ip.h"

#include <arpa/inet.h>

namespace tvpn::proxy::stack {

bool IpAddr::isUnicast() const {
  static const uint8_t zero[16] = {};
  if (family == 4) {
    uint32_t v = uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    return v != 0 && v != 0xffffffffu && (bytes[0] & 0xf0) != 0xe0;
  }
  return family == 6 && bytes[0] != 0xff && std::memcmp(bytes, zero, 16) != 0;
}

IpAddr parseIp(const std::string& text) {
  IpAddr a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
    a.family = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.family = 6;
  }
  return a;
}

std::string toString(const IpAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.family == 0) return "";
  inet_ntop(a.family == 4 ? AF_INET : AF_INET6, a.bytes, buf, sizeof buf);
  return buf;
}

// FNV-1a over the bytes that matter; good enough spread for linear probing
// and cheap per packet.
uint32_t hashKey(const FlowKey& k) {
  uint32_t h = 2166136261u;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  };
  mix(k.src.bytes, k.src.size());
  mix(k.dst.bytes, k.dst.size());
  uint8_t ports[5] = {uint8_t(k.sport >> 8), uint8_t(k.sport), uint8_t(k.dport >> 8), uint8_t(k.dport),
                      k.src.family};
  mix(ports, sizeof ports);
  return h;
}

}  // namespace tvpn::proxy::stack
