#pragma once
// The protocol's primitives on OpenSSL 3: HASH (BLAKE2s-256), MAC (keyed
// BLAKE2s, 16 bytes), HMAC-BLAKE2s and the KDF chain built on it, X25519, and
// AEAD/XAEAD (ChaCha20-Poly1305 with a 64-bit counter nonce, XChaCha20-Poly1305
// for cookies). Handshake-time helpers may allocate; the transport cipher
// (TransportCipher) keeps its context and allocates nothing per packet.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace tvpn::wireguard {

using Bytes = std::span<const uint8_t>;
using Key = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, 16>;
constexpr size_t kTagSize = 16;

// Overwrites secret material so it does not linger in freed memory.
void wipe(void* p, size_t n);
template <class T>
void wipe(T& value) { wipe(&value, sizeof value); }

// Constant-time comparison of equally long buffers.
bool equalSecret(Bytes a, Bytes b);

bool randomBytes(std::span<uint8_t> out);

// Keys as configuration writes them: standard base64 of 32 bytes (44 characters).
bool decodeKey(std::string_view base64, Key& out);
std::string encodeKey(const Key& key);

// HASH(a || b || ...)
Key hash(std::initializer_list<Bytes> parts);
// MAC(key, input): keyed BLAKE2s with a 16-byte output; key of 16 or 32 bytes.
Mac mac(Bytes key, Bytes input);
// HMAC(key, a || b || ...) with BLAKE2s.
Key hmac(Bytes key, std::initializer_list<Bytes> parts);
// KDF_n(key, input) writes n = outs.size() (1..3) outputs.
void kdf(const Key& key, Bytes input, std::initializer_list<Key*> outs);

// X25519. generatePrivateKey clamps; dh fails (false) on an all-zero result,
// which a small-order public key produces.
bool generatePrivateKey(Key& out);
bool publicKey(const Key& privateKey, Key& out);
bool dh(const Key& privateKey, const Key& publicKey, Key& out);

// ChaCha20-Poly1305 (RFC 8439) with a full 96-bit nonce: the step under AEAD and XAEAD.
bool chachaPolySeal(const Key& key, const uint8_t nonce[12], Bytes plain, Bytes aad, uint8_t* out);
bool chachaPolyOpen(const Key& key, const uint8_t nonce[12], Bytes sealed, Bytes aad, uint8_t* out);

// AEAD(key, counter, plain, aad): out holds plain.size() + 16 bytes.
bool aeadSeal(const Key& key, uint64_t counter, Bytes plain, Bytes aad, uint8_t* out);
// out holds sealed.size() - 16 bytes; false when the tag does not verify.
bool aeadOpen(const Key& key, uint64_t counter, Bytes sealed, Bytes aad, uint8_t* out);

// HChaCha20 (the XChaCha20 sub-key derivation) and XAEAD over it.
Key hchacha20(const Key& key, const uint8_t nonce[16]);
bool xaeadSeal(const Key& key, const uint8_t nonce[24], Bytes plain, Bytes aad, uint8_t* out);
bool xaeadOpen(const Key& key, const uint8_t nonce[24], Bytes sealed, Bytes aad, uint8_t* out);

// ChaCha20-Poly1305 under one fixed key, for transport data: the context is
// keyed once, each packet only sets its nonce. In-place operation allowed.
class TransportCipher {
 public:
  TransportCipher() = default;
  ~TransportCipher();
  TransportCipher(const TransportCipher&) = delete;
  TransportCipher& operator=(const TransportCipher&) = delete;

  bool setKey(const Key& key);
  void clear();  // frees the context and with it the key schedule
  bool seal(uint64_t counter, Bytes plain, uint8_t* out);
  bool open(uint64_t counter, Bytes sealed, uint8_t* out);

 private:
  EVP_CIPHER_CTX* seal_ = nullptr;
  EVP_CIPHER_CTX* open_ = nullptr;
};

}  // namespace tvpn::wireguard
