#include "service/net/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tvpn {
namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isMapped(const std::vector<std::uint8_t>& ip) {
  return ip.size() == 16 && std::equal(ip.begin(), ip.begin() + 12, kMappedPrefix);
}

std::string ipv6Text(const std::vector<std::uint8_t>& ip) {
  unsigned words[8];
  for (int i = 0; i < 8; ++i) words[i] = (ip[2 * i] << 8) | ip[2 * i + 1];
  // The longest run of two or more zero words becomes "::"; the first wins a tie.
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > bestLen) { bestStart = i; bestLen = j - i; }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", words[i]);
    out += buf;
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parseIpLiteral(std::string_view text) {
  std::string s(text);
  std::vector<std::uint8_t> v4(4), v6(16);
  if (::inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return v4;
  if (::inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

bool isIpv4(const std::vector<std::uint8_t>& ip) { return ip.size() == 4 || isMapped(ip); }

std::string ipText(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4 || isMapped(ip)) {
    size_t o = ip.size() - 4;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[o], ip[o + 1], ip[o + 2], ip[o + 3]);
    return buf;
  }
  if (ip.size() == 16) return ipv6Text(ip);
  return "";
}

socklen_t socketAddress(const std::vector<std::uint8_t>& ip, int port, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (ip.size() == 4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&sin->sin_addr, ip.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&sin6->sin6_addr, ip.data(), 16);
  return sizeof(sockaddr_in6);
}

}  // namespace tvpn
