/*
 * Keeps a device's peers and the table from local index to peer, and places new sessions in a
 * peer's keypair slots. An index passes from a handshake to the keypair derived from it and leaves
 * the table when that keypair is dropped, so a received index leads back to its peer. poll and
 * nextDeadline walk the peers in the order they were added.
 */
#include "proxy/wireguard/device.h"

#include <algorithm>

namespace tvpn::wireguard {

Status Device::setPrivateKey(const Key& privateKey) {
  if (!identity_.set(privateKey)) return Error{"invalid private key"};
  checker_.setKeys(identity_.mac1Key, identity_.cookieKey);
  return {};
}

Result<Peer*> Device::addPeer(const PeerConfig& config) {
  if (peerByKey(config.publicKey)) return Error{"duplicate peer public key"};
  bool ok = false;
  auto peer = std::make_unique<Peer>(timings_, identity_, config, ok);
  if (!ok) return Error{"invalid peer public key"};
  // The table stores raw pointers; they stay valid when peers_ grows because the vector moves only
  // the unique_ptrs, not the peers.
  for (const IpNetwork& network : config.allowedIps) allowedIps_.insert(network, peer.get());
  peers_.push_back(std::move(peer));
  return peers_.back().get();
}

uint32_t Device::allocateIndex(Peer& peer) {
  uint32_t index = 0;
  // Zero means no index, as releaseIndex relies on, and an index in use would be taken from its
  // owner, so both draw again.
  while (index == 0 || indices_.count(index)) {
    if (!randomBytes({reinterpret_cast<uint8_t*>(&index), sizeof index})) index = static_cast<uint32_t>(rng_());
  }
  indices_[index] = &peer;
  return index;
}

void Device::releaseIndex(uint32_t index) {
  if (index != 0) indices_.erase(index);
}

Peer* Device::peerByIndex(uint32_t index) const {
  auto it = indices_.find(index);
  return it == indices_.end() ? nullptr : it->second;
}

Peer* Device::peerByKey(const Key& publicKey) const {
  for (const auto& p : peers_)
    if (p->publicKey() == publicKey) return p.get();
  return nullptr;
}

void Device::dropKeypair(std::unique_ptr<Keypair>& keypair) {
  if (keypair) releaseIndex(keypair->localIndex);
  keypair.reset();
}

// The new session takes over the handshake's local index and its entry.
void Device::beginSession(Peer& peer, const SessionKeys& keys, uint32_t localIndex, Time now) {
  auto k = std::make_unique<Keypair>();
  k->created = now;
  k->initiator = keys.initiator;
  k->localIndex = localIndex;
  k->remoteIndex = keys.remoteIndex;
  if (!k->sender.setKey(keys.send) || !k->receiver.setKey(keys.receive)) {
    releaseIndex(k->localIndex);
    return;
  }
  Keypairs& kp = peer.keypairs;
  // The initiator may send at once, so its new keypair becomes current. A waiting next is newer
  // than current and is the one kept as previous.
  if (keys.initiator) {
    dropKeypair(kp.previous);
    if (kp.next) {
      kp.previous = std::move(kp.next);
      dropKeypair(kp.current);
    } else {
      kp.previous = std::move(kp.current);
    }
    kp.current = std::move(k);
  } else {
    // The responder leaves current in place for sending until the initiator is heard on next.
    dropKeypair(kp.next);
    dropKeypair(kp.previous);
    kp.next = std::move(k);
  }
  peer.timersSessionDerived(now);
}

void Device::zeroKeyMaterial(Peer& peer) {
  dropKeypair(peer.keypairs.previous);
  dropKeypair(peer.keypairs.current);
  dropKeypair(peer.keypairs.next);
  // Must come before clear(), which sets the local index to zero and would leave the table entry
  // behind.
  releaseIndex(peer.handshake.localIndex());
  peer.handshake.clear();
}

Duration Device::jitter() {
  // The remainder gives 0 to 333 ms.
  return std::chrono::milliseconds(rng_() % 334);
}

Output Device::poll(std::span<uint8_t> out, Time now) {
  for (const auto& peer : peers_) {
    // The first peer with output ends the walk, since the buffer holds one message; later peers
    // get their turn on the next call.
    Output o = pollPeer(*peer, out, now);
    if (o.kind != Output::Kind::Done) return o;
  }
  return {};
}

Time Device::nextDeadline() const {
  // With no peers the result stays Time::max(), meaning no deadline.
  Time t = Time::max();
  for (const auto& peer : peers_) t = std::min(t, peer->nextDeadline());
  return t;
}

}  // namespace tvpn::wireguard
