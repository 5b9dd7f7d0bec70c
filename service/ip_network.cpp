#include "service/ip_network.h"

#include <arpa/inet.h>

#include <string>

namespace tvpn {

bool isIpNetwork(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::string address(text.substr(0, slash));
  std::string_view prefix = text.substr(slash + 1);
  if (prefix.empty() || prefix.size() > 3) return false;
  int bits = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  unsigned char buf[16];
  if (inet_pton(AF_INET, address.c_str(), buf) == 1) return bits <= 32;
  if (inet_pton(AF_INET6, address.c_str(), buf) == 1) return bits <= 128;
  return false;
}

}  // namespace tvpn
