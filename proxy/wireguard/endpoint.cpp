/*
 * Converts between endpoint text and socket addresses for IPv4 and IPv6. Parsing splits off the
 * port, lets brackets choose the address family and fills in the matching sockaddr with its
 * length; printing reverses this.
 */
#include "proxy/wireguard/endpoint.h"

#include <arpa/inet.h>

#include <charconv>

namespace tvpn::wireguard {

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  // The last colon starts the port, so in [2001:db8::1]:51820 the address keeps its own colons.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon), portText = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole text must be digits, so 80x is refused, and the range check keeps the later 16-bit
  // cast from turning 65537 into 1.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
      port > 65535)
    return std::nullopt;
  Endpoint e;
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  std::string address(bracketed ? host.substr(1, host.size() - 2) : host);
  // A bare ::1:80 splits into ::1 and 80, then fails here because only bracketed hosts are tried
  // as IPv6.
  if (!bracketed && inet_pton(AF_INET, address.c_str(), &e.addr.v4.sin_addr) == 1) {
    e.addr.v4.sin_family = AF_INET;
    e.addr.v4.sin_port = htons(static_cast<uint16_t>(port));
    e.len = sizeof(sockaddr_in);
    return e;
  }
  if (bracketed && inet_pton(AF_INET6, address.c_str(), &e.addr.v6.sin6_addr) == 1) {
    e.addr.v6.sin6_family = AF_INET6;
    e.addr.v6.sin6_port = htons(static_cast<uint16_t>(port));
    e.len = sizeof(sockaddr_in6);
    return e;
  }
  return std::nullopt;
}

std::string toString(const Endpoint& e) {
  char text[INET6_ADDRSTRLEN] = "";
  if (e.addr.sa.sa_family == AF_INET) {
    inet_ntop(AF_INET, &e.addr.v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(e.addr.v4.sin_port));
  }
  if (e.addr.sa.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &e.addr.v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(e.addr.v6.sin6_port));
  }
  // An endpoint never filled in has neither family and prints as nothing.
  return "";
}

}  // namespace tvpn::wireguard
