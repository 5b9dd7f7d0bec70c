#include "proxy/wireguard/peer.h"

namespace tvpn::wireguard {

void StagedPackets::push(Bytes packet) {
  if (count_ == kCapacity) pop();
  slots_[(head_ + count_) % kCapacity].assign(packet.begin(), packet.end());
  ++count_;
}

Peer::Peer(const Timings& t, const Identity& identity, const PeerConfig& config, bool& ok)
    : timings(t), endpoint(config.endpoint), persistentKeepaliveSeconds(config.persistentKeepalive) {
  ok = keys.set(identity, config.publicKey, config.presharedKey);
  cookies.setKeys(keys.mac1Key, keys.cookieKey);
}

}  // namespace tvpn::wireguard
