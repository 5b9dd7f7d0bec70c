#pragma once
// The Noise IKpsk2 handshake, one object per peer. The initiator creates an
// initiation and consumes the response; the responder consumes the initiation
// in two steps (the encrypted static key names the peer before the peer's
// state is known) and creates the response. Either side then derives the
// transport keys, which zeroes the handshake. MAC1/MAC2 are added and checked
// by cookie.h, after and before these steps.
#include <array>
#include <optional>

#include "proxy/wireguard/crypto.h"
#include "proxy/wireguard/messages.h"

namespace tvpn::wireguard {

using Tai64n = std::array<uint8_t, 12>;

// TAI64N of the wall clock, strictly greater than `previous` so that two
// initiations within one clock tick still order.
Tai64n tai64nNow(const Tai64n& previous);

// This side's static key pair with the keys derived from its public half.
struct Identity {
  Key privateKey{};
  Key publicKey{};
  Key mac1Key{};    // HASH(LABEL_MAC1 || our public): checks MAC1 of what we receive
  Key cookieKey{};  // HASH(LABEL_COOKIE || our public): seals the cookie replies we send
  bool set(const Key& privateKey);
  ~Identity() { wipe(privateKey); }
};

// What we know of a peer, fixed for its lifetime.
struct PeerKeys {
  Key remoteStatic{};
  Key presharedKey{};  // zero when none
  Key staticStatic{};  // DH(our private, their public), computed once
  Key mac1Key{};       // HASH(LABEL_MAC1 || their public): MAC1 of what we send them
  Key cookieKey{};     // HASH(LABEL_COOKIE || their public): opens their cookie replies
  bool set(const Identity& identity, const Key& remoteStatic, const Key& presharedKey);
  ~PeerKeys() { wipe(presharedKey), wipe(staticStatic); }
};

// The first half of consuming an initiation: valid message, static key known.
struct InitiationOpened {
  Key remoteStatic{};
  Key chainKey{};
  Key hash{};
  Key remoteEphemeral{};
  uint32_t sender = 0;
  ~InitiationOpened() { wipe(chainKey), wipe(hash); }
};
std::optional<InitiationOpened> openInitiation(const Identity& identity, const InitiationMessage& m);

struct SessionKeys {
  Key send{};
  Key receive{};
  bool initiator = false;
  uint32_t remoteIndex = 0;
  ~SessionKeys() { wipe(send), wipe(receive); }
};

class Handshake {
 public:
  enum class State { Zeroed, InitiationCreated, InitiationConsumed, ResponseCreated, ResponseConsumed };

  ~Handshake() { clear(); }
  State state() const { return state_; }
  uint32_t localIndex() const { return localIndex_; }

  // Fills everything but MAC1 and MAC2.
  bool createInitiation(const Identity& identity, const PeerKeys& peer, uint32_t localIndex,
                        const Reserved& reserved, InitiationMessage& out);
  // Decrypts the timestamp; refuses a replayed or older one.
  bool consumeInitiation(const InitiationOpened& opened, const PeerKeys& peer, const InitiationMessage& m);
  bool createResponse(const PeerKeys& peer, uint32_t localIndex, const Reserved& reserved, ResponseMessage& out);
  bool consumeResponse(const Identity& identity, const PeerKeys& peer, const ResponseMessage& m);
  // After ResponseCreated or ResponseConsumed; zeroes the handshake.
  std::optional<SessionKeys> deriveKeys();

  void clear();

 private:
  State state_ = State::Zeroed;
  Key hash_{};
  Key chainKey_{};
  Key localEphemeral_{};
  Key remoteEphemeral_{};
  uint32_t localIndex_ = 0;
  uint32_t remoteIndex_ = 0;
  Tai64n latestTimestamp_{};  // greatest accepted; survives clear()
  Tai64n lastSentTimestamp_{};
};

}  // namespace tvpn::wireguard
