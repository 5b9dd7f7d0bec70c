#pragma once
// Transport keys of one session. A peer holds up to three: `previous` (still
// accepted for packets in flight), `current` (used to send) and `next` (the
// responder's fresh session, promoted to current when the initiator's first
// packet on it arrives, which proves the initiator holds it too).
#include <cstdint>
#include <memory>

#include "proxy/wireguard/cookie.h"
#include "proxy/wireguard/crypto.h"
#include "proxy/wireguard/replay.h"

namespace tvpn::wireguard {

struct Keypair {
  TransportCipher sender;
  TransportCipher receiver;
  uint64_t sendCounter = 0;
  ReplayWindow replay;
  Time created{};
  bool initiator = false;
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
};

struct Keypairs {
  std::unique_ptr<Keypair> previous;
  std::unique_ptr<Keypair> current;
  std::unique_ptr<Keypair> next;

  Keypair* find(uint32_t localIndex) const;
};

}  // namespace tvpn::wireguard
