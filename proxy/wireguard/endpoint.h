#pragma once
// A peer's UDP address as the socket layer sees it. The cookie of the
// denial-of-service defence is bound to its address and port bytes.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvpn::wireguard {

struct Endpoint {
  union {
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } addr{};
  socklen_t len = 0;

  bool empty() const { return len == 0; }
  // Address bytes then the port in network order; returns the length used.
  size_t cookieBytes(uint8_t out[18]) const {
    if (addr.sa.sa_family == AF_INET) {
      std::memcpy(out, &addr.v4.sin_addr, 4);
      std::memcpy(out + 4, &addr.v4.sin_port, 2);
      return 6;
    }
    if (addr.sa.sa_family == AF_INET6) {
      std::memcpy(out, &addr.v6.sin6_addr, 16);
      std::memcpy(out + 16, &addr.v6.sin6_port, 2);
      return 18;
    }
    return 0;
  }
  bool operator==(const Endpoint& o) const {
    uint8_t a[18], b[18];
    size_t n = cookieBytes(a);
    return n == o.cookieBytes(b) && std::memcmp(a, b, n) == 0;
  }
};

// "192.0.2.1:51820" or "[2001:db8::1]:51820": literal addresses only; host
// names are resolved before they get here.
std::optional<Endpoint> parseEndpoint(std::string_view text);
std::string toString(const Endpoint& e);

}  // namespace tvpn::wireguard
