#pragma once
// Which peer an inner address belongs to: the longest matching prefix. Sends
// pick the peer by destination; receives drop packets whose inner source is
// not the sending peer's. Tables hold a handful of prefixes per peer, so a
// vector kept in descending prefix length, scanned from the front, beats a
// trie here; nothing allocates on lookup.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tvpn::wireguard {

class Peer;

struct IpPrefix {
  int family = 0;  // AF_INET or AF_INET6
  uint8_t address[16] = {};
  uint8_t bits = 0;

  bool contains(int family, const uint8_t* address) const;
};

// "10.0.0.0/8", "fd00::/64"; a bare address is a host prefix. Host bits are cleared.
std::optional<IpPrefix> parsePrefix(std::string_view text);

class AllowedIps {
 public:
  void insert(const IpPrefix& prefix, Peer* peer);
  Peer* lookup(int family, const uint8_t* address) const;
  void remove(const Peer* peer);

 private:
  struct Entry {
    IpPrefix prefix;
    Peer* peer;
  };
  std::vector<Entry> entries_;
};

}  // namespace tvpn::wireguard
