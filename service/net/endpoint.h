#pragma once
// A server address and port that the kill-switch rule set lets through.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvpn {

struct Endpoint {
  // 4 bytes, or 16; a 16-byte IPv4-mapped address (::ffff:a.b.c.d) is IPv4.
  std::vector<std::uint8_t> ip;
  int port = 0;
};

// The address of an IPv4 or IPv6 literal ("192.0.2.1", "2001:db8::1").
std::optional<std::vector<std::uint8_t>> parseIpLiteral(std::string_view text);

// True for 4-byte addresses and 16-byte IPv4-mapped ones.
bool isIpv4(const std::vector<std::uint8_t>& ip);

// Dotted decimal for IPv4 in either form, the RFC 5952 text for IPv6, empty
// text for a length that is neither.
std::string ipText(const std::vector<std::uint8_t>& ip);

// Fills `out` with the socket address of ip:port; returns its length. A
// 16-byte address stays IPv6 (mapped addresses included).
socklen_t socketAddress(const std::vector<std::uint8_t>& ip, int port, sockaddr_storage& out);

}  // namespace tvpn
