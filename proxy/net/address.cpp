/*
 * Converts IPv4 and IPv6 addresses between text, a fixed 16-byte form and the kernel's sockaddr
 * structures, and tests whether a network contains an address. Address bytes stay in network order
 * throughout and are copied as they are; ports are swapped on the way into and out of a sockaddr.
 * The family decides how many bytes count and which structure is used.
 */
#include "proxy/net/address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace tvpn::proxy {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  IpAddress a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

IpAddress IpAddress::fromV4(const in_addr& v4) {
  IpAddress a;
  a.family = AF_INET;
  // The other 12 bytes stay zero, which the defaulted comparison relies on, as it compares all 16.
  std::memcpy(a.bytes.data(), &v4, 4);
  return a;
}

IpAddress IpAddress::fromV6(const in6_addr& v6) {
  IpAddress a;
  a.family = AF_INET6;
  std::memcpy(a.bytes.data(), &v6, 16);
  return a;
}

bool IpAddress::isLoopback() const {
  if (family == AF_INET) return bytes[0] == 127;
  static const std::array<uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoop;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view text) {
  size_t slash = text.find('/');
  auto base = IpAddress::parse(text.substr(0, slash));
  if (!base) return std::nullopt;
  int max = base->family == AF_INET ? 32 : 128;
  int prefix = max;
  if (slash != std::string_view::npos) {
    std::string_view p = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), prefix);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || prefix < 0 || prefix > max)
      return std::nullopt;
  }
  return IpNetwork{*base, prefix};
}

bool IpNetwork::contains(const IpAddress& a) const {
  if (a.family != base.family) return false;
  int full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(a.bytes.data(), base.bytes.data(), static_cast<size_t>(full)) != 0) return false;
  // Also keeps a /128 from reading bytes[16], one past the end.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a.bytes[full] & mask) == (base.bytes[full] & mask);
}

SocketAddress SocketAddress::from(const IpAddress& ip, uint16_t port) {
  SocketAddress s;
  if (ip.family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, ip.bytes.data(), 4);
    s.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, ip.bytes.data(), 16);
    s.length = sizeof(sockaddr_in6);
  }
  return s;
}

// Accepts a len larger than the structure, such as that of a whole sockaddr_storage, and copies
// just the family's part. sa must not be null.
std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* sa, socklen_t len) {
  SocketAddress s;
  if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) s.length = sizeof(sockaddr_in);
  else if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) s.length = sizeof(sockaddr_in6);
  else return std::nullopt;
  std::memcpy(&s.storage, sa, s.length);
  return s;
}

// Any family but AF_INET is read as IPv6, so a default-constructed value gives ::.
IpAddress SocketAddress::ip() const {
  if (family() == AF_INET) return IpAddress::fromV4(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
  return IpAddress::fromV6(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr);
}

uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

std::string SocketAddress::text() const {
  std::string host = ip().text();
  // The brackets keep the address's own colons apart from the one before the port.
  if (family() == AF_INET6) host = "[" + host + "]";
  return host + ":" + std::to_string(port());
}

}  // namespace tvpn::proxy
