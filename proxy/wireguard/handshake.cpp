/*
 * Runs both sides of the handshake over a Transcript, whose chaining key and hash must pass
 * through the same steps in the same order at each end. The initiator calls createInitiation,
 * consumeResponse and deriveKeys; the responder calls openInitiation, consumeInitiation,
 * createResponse and deriveKeys. Each step works on a local Transcript and stores it in the
 * Handshake only on success, with state_ guarding the order. One changed or swapped mix gives the
 * two ends different keys, and the next AEAD open fails.
 */
#include "proxy/wireguard/handshake.h"

#include <ctime>
#include <string_view>

namespace tvpn::wireguard {
namespace {

// Both ends hash these strings byte for byte, so altering a single character breaks
// interoperability.
constexpr std::string_view CONSTRUCTION = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view IDENTIFIER = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr std::string_view LABEL_MAC1 = "mac1----";
constexpr std::string_view LABEL_COOKIE = "cookie--";

Bytes text(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// C0 = HASH(CONSTRUCTION), H0 = HASH(C0 || IDENTIFIER), the same for everyone.
const Key& initialChainKey() {
  // Computed on first use and then shared, which also avoids depending on initialization order
  // between source files.
  static const Key c = hash({text(CONSTRUCTION)});
  return c;
}
const Key& initialHash() {
  static const Key h = hash({initialChainKey(), text(IDENTIFIER)});
  return h;
}

// The running hash and chaining key of one handshake, wiped on scope exit.
struct Transcript {
  Key chainKey = initialChainKey();
  Key hash;
  // The responder's static key goes into the hash first, so an initiation meant for another key
  // fails to open. The qualified name is needed because the member hash hides the function.
  explicit Transcript(const Key& responderStatic) : hash(wireguard::hash({initialHash(), responderStatic})) {}
  Transcript(const Key& chain, const Key& h) : chainKey(chain), hash(h) {}
  ~Transcript() { wipe(chainKey), wipe(hash); }
  void mixHash(Bytes data) { hash = wireguard::hash({hash, data}); }
  // The chaining key is both input and first output, so kdf has to accept that aliasing.
  void mixKey(Bytes input) { kdf(chainKey, input, {&chainKey}); }
  // KDF2 into the chaining key and a message key.
  void mixKey(Bytes input, Key& key) { kdf(chainKey, input, {&chainKey, &key}); }
  bool mixDh(const Key& priv, const Key& pub) {
    Key shared;
    bool ok = dh(priv, pub, shared);
    // A failed dh mixes nothing, and the caller must then abandon the handshake.
    if (ok) mixKey(shared);
    wipe(shared);
    return ok;
  }
  bool mixDh(const Key& priv, const Key& pub, Key& key) {
    Key shared;
    bool ok = dh(priv, pub, shared);
    if (ok) mixKey(shared, key);
    wipe(shared);
    return ok;
  }
  // The pre-shared key step of both sides: KDF3, then the empty AEAD's key.
  void mixPsk(const Key& psk, Key& key) {
    Key tau;
    kdf(chainKey, psk, {&chainKey, &tau, &key});
    // tau goes into the hash, so the tag of the empty AEAD also depends on the pre-shared key.
    mixHash(tau);
    wipe(tau);
  }
  bool seal(const Key& key, Bytes plain, uint8_t* out) {
    // Counter 0 is fine because each message key seals one message. The hash so far is the
    // associated data, which ties this field to everything before it.
    if (!aeadSeal(key, 0, plain, hash, out)) return false;
    mixHash(Bytes(out, plain.size() + kTagSize));
    return true;
  }
  bool open(const Key& key, Bytes sealed, uint8_t* out) {
    if (!aeadOpen(key, 0, sealed, hash, out)) return false;
    // Mixes in the ciphertext, as seal does, so both hashes stay equal.
    mixHash(sealed);
    return true;
  }
};

bool newEphemeral(Key& priv, Key& pub) { return generatePrivateKey(priv) && publicKey(priv, pub); }

}  // namespace

Tai64n tai64nNow(const Tai64n& previous) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // TAI64 labels count from 2^62, so one second past the epoch gives the bytes 40 00 00 00 00 00
  // 00 01.
  uint64_t seconds = (uint64_t(1) << 62) + static_cast<uint64_t>(ts.tv_sec);
  uint32_t nanos = static_cast<uint32_t>(ts.tv_nsec);
  Tai64n t;
  for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(seconds >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) t[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  if (t <= previous) {  // big-endian, so byte order is time order
    t = previous;
    // Adds one to the 12-byte number, carrying while a byte wraps to zero: an ending of 00 ff
    // becomes 01 00. This keeps the order strict even when the clock stands still or steps back.
    for (int i = 11; i >= 0 && ++t[i] == 0; --i) {
    }
  }
  return t;
}

bool Identity::set(const Key& key) {
  privateKey = key;
  if (!wireguard::publicKey(privateKey, publicKey)) return false;
  // Both derived keys cover the public key, so it has to be computed first.
  mac1Key = hash({text(LABEL_MAC1), publicKey});
  cookieKey = hash({text(LABEL_COOKIE), publicKey});
  return true;
}

bool PeerKeys::set(const Identity& identity, const Key& remote, const Key& psk) {
  remoteStatic = remote;
  presharedKey = psk;
  mac1Key = hash({text(LABEL_MAC1), remote});
  cookieKey = hash({text(LABEL_COOKIE), remote});
  // Needs the identity's private key to be set already, since the result is stored here and reused
  // by every handshake. It fails for a public key that gives an all-zero secret.
  return dh(identity.privateKey, remote, staticStatic);
}

bool Handshake::createInitiation(const Identity& identity, const PeerKeys& peer, uint32_t localIndex,
                                 const Reserved& reserved, InitiationMessage& out) {
  // Drops any handshake in progress. The device's index table is not touched, so the caller must
  // release the old local index itself.
  clear();
  Transcript t(peer.remoteStatic);
  Key ephemeralPublic, key;
  if (!newEphemeral(localEphemeral_, ephemeralPublic)) return false;
  writeHeader(out.header, MessageType::Initiation, reserved);
  writeLe32(out.sender, localIndex);
  std::memcpy(out.ephemeral, ephemeralPublic.data(), 32);
  t.mixKey(ephemeralPublic);
  t.mixHash(ephemeralPublic);
  bool ok = t.mixDh(localEphemeral_, peer.remoteStatic, key) && t.seal(key, identity.publicKey, out.encryptedStatic);
  if (ok) {
    t.mixKey(peer.staticStatic, key);
    // clear() leaves this timestamp alone, so a retry is always later than the attempt before it
    // and the responder does not refuse it as a replay.
    lastSentTimestamp_ = tai64nNow(lastSentTimestamp_);
    ok = t.seal(key, lastSentTimestamp_, out.encryptedTimestamp);
  }
  wipe(key);
  // Zeroed so that the message has no uninitialized bytes before the MACs are filled in.
  std::memset(out.mac1, 0, sizeof out.mac1);
  std::memset(out.mac2, 0, sizeof out.mac2);
  if (!ok) {
    clear();
    return false;
  }
  chainKey_ = t.chainKey;
  hash_ = t.hash;
  localIndex_ = localIndex;
  state_ = State::InitiationCreated;
  return true;
}

std::optional<InitiationOpened> openInitiation(const Identity& identity, const InitiationMessage& m) {
  Transcript t(identity.publicKey);
  InitiationOpened opened;
  std::memcpy(opened.remoteEphemeral.data(), m.ephemeral, 32);
  t.mixKey(opened.remoteEphemeral);
  t.mixHash(opened.remoteEphemeral);
  Key key;
  // This needs only our public key on the sender's side, so the static key it reveals is a claim.
  // It is proven when consumeInitiation opens the timestamp with the static-static secret.
  bool ok = t.mixDh(identity.privateKey, opened.remoteEphemeral, key) &&
            t.open(key, Bytes(m.encryptedStatic, sizeof m.encryptedStatic), opened.remoteStatic.data());
  wipe(key);
  if (!ok) return std::nullopt;
  opened.chainKey = t.chainKey;
  opened.hash = t.hash;
  opened.sender = readLe32(m.sender);
  return opened;
}

bool Handshake::consumeInitiation(const InitiationOpened& opened, const PeerKeys& peer,
                                  const InitiationMessage& m) {
  Transcript t(opened.chainKey, opened.hash);
  Key key;
  Tai64n timestamp;
  t.mixKey(peer.staticStatic, key);
  bool ok = t.open(key, Bytes(m.encryptedTimestamp, sizeof m.encryptedTimestamp), timestamp.data());
  wipe(key);
  // An equal timestamp is a replay and is refused too. Nothing has been stored yet, so a refused
  // message leaves the current handshake intact.
  if (!ok || timestamp <= latestTimestamp_) return false;
  clear();
  latestTimestamp_ = timestamp;
  chainKey_ = t.chainKey;
  hash_ = t.hash;
  remoteEphemeral_ = opened.remoteEphemeral;
  remoteIndex_ = opened.sender;
  state_ = State::InitiationConsumed;
  return true;
}

bool Handshake::createResponse(const PeerKeys& peer, uint32_t localIndex, const Reserved& reserved,
                               ResponseMessage& out) {
  if (state_ != State::InitiationConsumed) return false;
  Transcript t(chainKey_, hash_);
  Key ephemeralPublic, key;
  if (!newEphemeral(localEphemeral_, ephemeralPublic)) return false;
  writeHeader(out.header, MessageType::Response, reserved);
  writeLe32(out.sender, localIndex);
  writeLe32(out.receiver, remoteIndex_);
  std::memcpy(out.ephemeral, ephemeralPublic.data(), 32);
  t.mixKey(ephemeralPublic);
  t.mixHash(ephemeralPublic);
  // Ephemeral-ephemeral comes first, then our ephemeral with the initiator's static key;
  // consumeResponse computes the same two secrets from the other halves.
  bool ok = t.mixDh(localEphemeral_, remoteEphemeral_) && t.mixDh(localEphemeral_, peer.remoteStatic);
  if (ok) {
    t.mixPsk(peer.presharedKey, key);
    ok = t.seal(key, {}, out.encryptedNothing);
  }
  wipe(key);
  std::memset(out.mac1, 0, sizeof out.mac1);
  std::memset(out.mac2, 0, sizeof out.mac2);
  if (!ok) return false;
  chainKey_ = t.chainKey;
  hash_ = t.hash;
  localIndex_ = localIndex;
  state_ = State::ResponseCreated;
  return true;
}

bool Handshake::consumeResponse(const Identity& identity, const PeerKeys& peer, const ResponseMessage& m) {
  // The receiver index must name the initiation still waiting, so a late answer to an earlier
  // attempt is ignored.
  if (state_ != State::InitiationCreated || readLe32(m.receiver) != localIndex_) return false;
  Transcript t(chainKey_, hash_);
  Key ephemeral, key;
  std::memcpy(ephemeral.data(), m.ephemeral, 32);
  t.mixKey(ephemeral);
  t.mixHash(ephemeral);
  bool ok = t.mixDh(localEphemeral_, ephemeral) && t.mixDh(identity.privateKey, ephemeral);
  if (ok) {
    t.mixPsk(peer.presharedKey, key);
    // The plaintext is empty and only the tag is checked; the one byte merely gives a valid output
    // pointer.
    uint8_t nothing[1];
    ok = t.open(key, Bytes(m.encryptedNothing, sizeof m.encryptedNothing), nothing);
  }
  wipe(key);
  // The stored state is unchanged here, so a forged response does not stop the real one from being
  // accepted afterwards.
  if (!ok) return false;
  chainKey_ = t.chainKey;
  hash_ = t.hash;
  remoteEphemeral_ = ephemeral;
  remoteIndex_ = readLe32(m.sender);
  state_ = State::ResponseConsumed;
  return true;
}

std::optional<SessionKeys> Handshake::deriveKeys() {
  if (state_ != State::ResponseCreated && state_ != State::ResponseConsumed) return std::nullopt;
  SessionKeys keys;
  // Only the initiator reaches ResponseConsumed, so the state tells the role.
  keys.initiator = state_ == State::ResponseConsumed;
  keys.remoteIndex = remoteIndex_;
  Key first, second;
  kdf(chainKey_, {}, {&first, &second});
  // The first output protects initiator to responder traffic and the second the reverse, so one
  // side's send key is the other's receive key.
  keys.send = keys.initiator ? first : second;
  keys.receive = keys.initiator ? second : first;
  wipe(first), wipe(second);
  // Also zeroes the local index, so a caller that passes it to beginSession must read it before
  // calling deriveKeys.
  clear();
  return keys;
}

void Handshake::clear() {
  wipe(hash_), wipe(chainKey_), wipe(localEphemeral_), wipe(remoteEphemeral_);
  // Both timestamps are left out on purpose: resetting them would let old initiations be accepted
  // again.
  localIndex_ = remoteIndex_ = 0;
  state_ = State::Zeroed;
}

}  // namespace tvpn::wireguard
