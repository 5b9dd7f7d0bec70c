#include "proxy/wireguard/allowed_ips.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace tvpn::wireguard {
namespace {

void clearHostBits(uint8_t* address, size_t length, unsigned bits) {
  for (size_t i = 0; i < length; ++i) {
    unsigned keep = bits > 8 * i ? std::min(8u, bits - unsigned(8 * i)) : 0;
    address[i] &= static_cast<uint8_t>(0xff00 >> keep);
  }
}

}  // namespace

bool IpPrefix::contains(int f, const uint8_t* a) const {
  if (f != family) return false;
  unsigned whole = bits / 8, rest = bits % 8;
  if (std::memcmp(address, a, whole) != 0) return false;
  return rest == 0 || ((address[whole] ^ a[whole]) & static_cast<uint8_t>(0xff00 >> rest)) == 0;
}

std::optional<IpPrefix> parsePrefix(std::string_view text) {
  IpPrefix p;
  size_t slash = text.find('/');
  std::string host(text.substr(0, slash));
  if (inet_pton(AF_INET, host.c_str(), p.address) == 1) {
    p.family = AF_INET;
  } else if (inet_pton(AF_INET6, host.c_str(), p.address) == 1) {
    p.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  unsigned max = p.family == AF_INET ? 32 : 128, bits = max;
  if (slash != std::string_view::npos) {
    std::string_view b = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (b.empty() || ec != std::errc() || end != b.data() + b.size() || bits > max) return std::nullopt;
  }
  p.bits = static_cast<uint8_t>(bits);
  clearHostBits(p.address, max / 8, bits);
  return p;
}

void AllowedIps::insert(const IpPrefix& prefix, Peer* peer) {
  for (Entry& e : entries_) {
    if (e.prefix.family == prefix.family && e.prefix.bits == prefix.bits &&
        std::memcmp(e.prefix.address, prefix.address, 16) == 0) {
      e.peer = peer;  // a prefix belongs to one peer: the last one named
      return;
    }
  }
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.prefix.bits < prefix.bits; });
  entries_.insert(at, Entry{prefix, peer});
}

Peer* AllowedIps::lookup(int family, const uint8_t* address) const {
  for (const Entry& e : entries_)
    if (e.prefix.contains(family, address)) return e.peer;
  return nullptr;
}

void AllowedIps::remove(const Peer* peer) {
  std::erase_if(entries_, [&](const Entry& e) { return e.peer == peer; });
}

}  // namespace tvpn::wireguard
