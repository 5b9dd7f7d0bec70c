#include "proxy/wireguard/allowed_ips.h"

#include <algorithm>
#include <cstring>

namespace tvpn::wireguard {

void AllowedIps::insert(const IpNetwork& network, Peer* peer) {
  for (Entry& e : entries_) {
    if (e.network.prefix == network.prefix && e.network.contains(network.base)) {
      e.peer = peer;  // a prefix belongs to one peer: the last one named
      return;
    }
  }
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.network.prefix < network.prefix; });
  entries_.insert(at, Entry{network, peer});
}

Peer* AllowedIps::lookup(int family, const uint8_t* address) const {
  IpAddress a;
  a.family = family;
  std::memcpy(a.bytes.data(), address, a.size());
  for (const Entry& e : entries_)
    if (e.network.contains(a)) return e.peer;
  return nullptr;
}

void AllowedIps::remove(const Peer* peer) {
  std::erase_if(entries_, [&](const Entry& e) { return e.peer == peer; });
}

}  // namespace tvpn::wireguard
