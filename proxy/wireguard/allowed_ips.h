#pragma once
// Which peer an inner address belongs to: the longest matching prefix. Sends
// pick the peer by destination; receives drop packets whose inner source is
// not the sending peer's. Tables hold a handful of prefixes per peer, so a
// vector kept in descending prefix length, scanned from the front, beats a
// trie here; nothing allocates on lookup.
#include <cstdint>
#include <vector>

#include "proxy/net/address.h"

namespace tvpn::wireguard {

class Peer;
using proxy::IpAddress;
using proxy::IpNetwork;

class AllowedIps {
 public:
  void insert(const IpNetwork& network, Peer* peer);
  // `address` holds 4 (AF_INET) or 16 (AF_INET6) bytes.
  Peer* lookup(int family, const uint8_t* address) const;
  void remove(const Peer* peer);

 private:
  struct Entry {
    IpNetwork network;
    Peer* peer;
  };
  std::vector<Entry> entries_;
};

}  // namespace tvpn::wireguard
