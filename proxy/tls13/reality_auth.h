#pragma once
// The two proofs of a REALITY handshake, shared by our client and the test
// server.
//
// The client proves it knows the server's X25519 public key: it takes the
// X25519 secret between its hello's own x25519 key share and that key,
// derives the auth key from it (HKDF-SHA256, salt the first 20 bytes of the
// hello's random, info "REALITY"), and seals its identity (version, time
// stamp, short id: 16 bytes) with AES-256-GCM under that key, nonce the
// random's last 12 bytes, the whole ClientHello message with a zero session
// id as associated data. The 32 sealed bytes are the session id. A server
// holding the private key opens it; one that does not sees a random id.
//
// The server proves it opened it: its certificate's key is a fresh ed25519
// key, and in place of a signature the certificate carries HMAC-SHA512 of
// that public key under the auth key. Anyone else's certificate (the real
// site's) does not.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tvpn::proxy::tls13 {

using RealityKey = std::array<uint8_t, 32>;
using RealitySessionId = std::array<uint8_t, 32>;
using RealityProof = std::array<uint8_t, 64>;

// The session id's plaintext.
struct RealityIdentity {
  std::array<uint8_t, 3> version{};
  uint32_t unixTime = 0;
  std::array<uint8_t, 8> shortId{};  // the hex setting's bytes, zero-padded
};

// The version our client writes; servers may check it against a range.
constexpr std::array<uint8_t, 3> kRealityClientVersion = {1, 8, 0};

// The auth key from our X25519 private key and the peer's public key (the
// server's key for the client; the hello's key share for the server) and
// the ClientHello message (4-byte header first). Empty when the hello is too
// short or the secret is zero (a small-order peer key).
std::optional<RealityKey> realityAuthKey(const RealityKey& privateKey, const RealityKey& peerPublic,
                                         std::span<const uint8_t> hello);

// Client: the session id for `hello`, whose 32-byte session id is zero.
std::optional<RealitySessionId> sealRealitySessionId(const RealityKey& authKey, const RealityIdentity& identity,
                                                     std::span<const uint8_t> hello);
// Server: the identity in the session id of `hello` as received; empty when
// it does not open under the key (or the hello has no 32-byte session id).
std::optional<RealityIdentity> openRealitySessionId(const RealityKey& authKey, std::span<const uint8_t> hello);

// The proof that goes in place of the certificate's signature.
RealityProof realityCertificateProof(const RealityKey& authKey, std::span<const uint8_t, 32> ed25519Public);
// Client: whether a certificate (DER) has an ed25519 key and the proof for
// it as its signature.
bool realityCertificateProves(const RealityKey& authKey, std::span<const uint8_t> certificateDer);

}  // namespace tvpn::proxy::tls13
