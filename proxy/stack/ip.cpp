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

IpPrefix parsePrefix(const std::string& text) {
  size_t slash = text.find('/');
  IpPrefix p;
  p.addr = parseIp(text.substr(0, slash));
  if (p.addr.family == 0) return {};
  size_t max = p.addr.size() * 8;
  if (slash == std::string::npos) {
    p.len = uint8_t(max);
    return p;
  }
  std::string digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(digits) > max) {
    return {};
  }
  p.len = uint8_t(std::stoul(digits));
  return p;
}

bool IpPrefix::contains(const IpAddr& a) const {
  if (a.family != addr.family) return false;
  size_t full = len / 8, rest = len % 8;
  if (std::memcmp(a.bytes, addr.bytes, full) != 0) return false;
  if (rest == 0) return true;
  uint8_t mask = uint8_t(0xff << (8 - rest));
  return (a.bytes[full] & mask) == (addr.bytes[full] & mask);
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
