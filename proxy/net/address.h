#pragma once
// IP addresses, networks and socket addresses as plain values. Parsing never
// throws; a text that is not an address literal simply does not parse.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvpn::proxy {

struct IpAddress {
  int family = AF_INET;              // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};   // network order; IPv4 uses the first 4

  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress fromV4(const in_addr& a);
  static IpAddress fromV6(const in6_addr& a);
  size_t size() const { return family == AF_INET ? 4 : 16; }
  bool isLoopback() const;
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

struct IpNetwork {
  IpAddress base;
  int prefix = 0;

  // "10.0.0.0/8", "fd00::/64"; a bare address is a full-length network.
  static std::optional<IpNetwork> parse(std::string_view text);
  bool contains(const IpAddress& a) const;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static SocketAddress from(const IpAddress& ip, uint16_t port);
  static std::optional<SocketAddress> fromSockaddr(const sockaddr* sa, socklen_t len);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  IpAddress ip() const;
  uint16_t port() const;
  std::string text() const;  // "1.2.3.4:80", "[::1]:80"
};

}  // namespace tvpn::proxy
