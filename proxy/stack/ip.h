#pragma once
// Addresses and flow keys of the packet path. Plain values, no allocation:
// they are copied per packet.
#include <cstdint>
#include <cstring>
#include <string>

namespace tvpn::proxy::stack {

// An IPv4 (first 4 bytes used) or IPv6 address.
struct IpAddr {
  uint8_t family = 0;  // 4 or 6; 0 when unset
  uint8_t bytes[16] = {};

  static IpAddr v4(const uint8_t* p) {
    IpAddr a;
    a.family = 4;
    std::memcpy(a.bytes, p, 4);
    return a;
  }
  static IpAddr v6(const uint8_t* p) {
    IpAddr a;
    a.family = 6;
    std::memcpy(a.bytes, p, 16);
    return a;
  }
  size_t size() const { return family == 4 ? 4 : 16; }
  bool operator==(const IpAddr& o) const {
    return family == o.family && std::memcmp(bytes, o.bytes, size()) == 0;
  }
  // Multicast, broadcast, unspecified: never the source of a reply we make.
  bool isUnicast() const;
};

// Parses "10.1.2.3" or "fd00::1"; family 0 when it is neither.
IpAddr parseIp(const std::string& text);
std::string toString(const IpAddr& a);

// One direction of a transport flow as the client sent it.
struct FlowKey {
  IpAddr src, dst;
  uint16_t sport = 0, dport = 0;
  bool operator==(const FlowKey& o) const {
    return sport == o.sport && dport == o.dport && src == o.src && dst == o.dst;
  }
};

uint32_t hashKey(const FlowKey& k);

}  // namespace tvpn::proxy::stack
