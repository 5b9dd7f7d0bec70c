#include "proxy/wireguard/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace tvpn::wireguard {
namespace {

// Algorithms are fetched once; fetching per call costs a lock and a lookup.
const EVP_MD* blake2s() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  return md;
}
EVP_MAC* macAlgorithm(const char* name) {
  return EVP_MAC_fetch(nullptr, name, nullptr);
}
EVP_MAC* blake2sMac() {
  static EVP_MAC* m = macAlgorithm("BLAKE2SMAC");
  return m;
}
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* m = macAlgorithm("HMAC");
  return m;
}
const EVP_CIPHER* chachaPoly() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return c;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The nonce of AEAD: 32 zero bits, then the counter little-endian.
void counterNonce(uint64_t counter, uint8_t nonce[12]) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

bool sealWith(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t nonce[12], Bytes plain, Bytes aad,
              uint8_t* out) {
  int n = 0;
  if (EVP_EncryptInit_ex(ctx, key ? chachaPoly() : nullptr, nullptr, key, nonce) != 1) return false;
  if (!aad.empty() && EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!plain.empty() && EVP_EncryptUpdate(ctx, out, &n, plain.data(), static_cast<int>(plain.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx, out + plain.size(), &n) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size()) == 1;
}

bool openWith(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t nonce[12], Bytes sealed, Bytes aad,
              uint8_t* out) {
  if (sealed.size() < kTagSize) return false;
  size_t len = sealed.size() - kTagSize;
  int n = 0;
  uint8_t tag[kTagSize];
  std::memcpy(tag, sealed.data() + len, kTagSize);  // out may overlap sealed
  if (EVP_DecryptInit_ex(ctx, key ? chachaPoly() : nullptr, nullptr, key, nonce) != 1) return false;
  if (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (len > 0 && EVP_DecryptUpdate(ctx, out, &n, sealed.data(), static_cast<int>(len)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) return false;
  return EVP_DecryptFinal_ex(ctx, out + len, &n) == 1;
}

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b, d = rotl(d ^ a, 16);
  c += d, b = rotl(b ^ c, 12);
  a += b, d = rotl(d ^ a, 8);
  c += d, b = rotl(b ^ c, 7);
}

// XChaCha20's nonce split: the sub-key from the first 16 bytes, the AEAD
// nonce from 32 zero bits and the last 8 bytes.
bool xaead(bool seal, const Key& key, const uint8_t nonce[24], Bytes in, Bytes aad, uint8_t* out) {
  Key sub = hchacha20(key, nonce);
  uint8_t n12[12] = {};
  std::memcpy(n12 + 4, nonce + 16, 8);
  bool ok = seal ? chachaPolySeal(sub, n12, in, aad, out) : chachaPolyOpen(sub, n12, in, aad, out);
  wipe(sub);
  return ok;
}

}  // namespace

void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

bool equalSecret(Bytes a, Bytes b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool randomBytes(std::span<uint8_t> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool decodeKey(std::string_view base64, Key& out) {
  if (base64.size() != 44 || base64[43] != '=' || base64[42] == '=') return false;
  uint8_t decoded[33];
  // EVP_DecodeBlock counts the padding as a zero byte: 33 for a 32-byte key.
  bool ok = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(base64.data()), 44) == 33;
  if (ok) std::memcpy(out.data(), decoded, 32);
  wipe(decoded, sizeof decoded);
  return ok;
}

std::string encodeKey(const Key& key) {
  unsigned char text[45];
  int n = EVP_EncodeBlock(text, key.data(), static_cast<int>(key.size()));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

Key hash(std::initializer_list<Bytes> parts) {
  Key out{};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int n = 0;
  if (ctx && EVP_DigestInit_ex(ctx.get(), blake2s(), nullptr) == 1) {
    for (Bytes p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
    EVP_DigestFinal_ex(ctx.get(), out.data(), &n);
  }
  return out;
}

Mac mac(Bytes key, Bytes input) {
  Mac out{};
  MacCtx ctx(EVP_MAC_CTX_new(blake2sMac()));
  size_t size = out.size();
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  size_t n = 0;
  if (ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
      EVP_MAC_update(ctx.get(), input.data(), input.size()) == 1)
    EVP_MAC_final(ctx.get(), out.data(), &n, out.size());
  return out;
}

Key hmac(Bytes key, std::initializer_list<Bytes> parts) {
  Key out{};
  MacCtx ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
  char digest[] = "BLAKE2S-256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  size_t n = 0;
  if (ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1) {
    for (Bytes p : parts) EVP_MAC_update(ctx.get(), p.data(), p.size());
    EVP_MAC_final(ctx.get(), out.data(), &n, out.size());
  }
  return out;
}

void kdf(const Key& key, Bytes input, std::initializer_list<Key*> outs) {
  Key prk = hmac(key, {input});
  Key previous{};
  uint8_t counter = 1;
  size_t previousLen = 0;
  for (Key* out : outs) {
    *out = hmac(prk, {Bytes(previous.data(), previousLen), Bytes(&counter, 1)});
    previous = *out;
    previousLen = previous.size();
    ++counter;
  }
  wipe(prk);
  wipe(previous);
}

bool generatePrivateKey(Key& out) {
  if (!randomBytes(out)) return false;
  out[0] &= 248;
  out[31] = (out[31] & 127) | 64;
  return true;
}

bool publicKey(const Key& privateKey, Key& out) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  size_t n = out.size();
  return key && EVP_PKEY_get_raw_public_key(key.get(), out.data(), &n) == 1 && n == out.size();
}

bool dh(const Key& privateKey, const Key& publicKey, Key& out) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, publicKey.data(), publicKey.size()));
  if (!mine || !theirs) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  size_t n = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != out.size())
    return false;
  static const Key zero{};
  return !equalSecret(out, zero);
}

bool chachaPolySeal(const Key& key, const uint8_t nonce[12], Bytes plain, Bytes aad, uint8_t* out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  return ctx && sealWith(ctx.get(), key.data(), nonce, plain, aad, out);
}

bool chachaPolyOpen(const Key& key, const uint8_t nonce[12], Bytes sealed, Bytes aad, uint8_t* out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  return ctx && openWith(ctx.get(), key.data(), nonce, sealed, aad, out);
}

bool aeadSeal(const Key& key, uint64_t counter, Bytes plain, Bytes aad, uint8_t* out) {
  uint8_t nonce[12];
  counterNonce(counter, nonce);
  return chachaPolySeal(key, nonce, plain, aad, out);
}

bool aeadOpen(const Key& key, uint64_t counter, Bytes sealed, Bytes aad, uint8_t* out) {
  uint8_t nonce[12];
  counterNonce(counter, nonce);
  return chachaPolyOpen(key, nonce, sealed, aad, out);
}

Key hchacha20(const Key& key, const uint8_t nonce[16]) {
  uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = load32(key.data() + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32(nonce + 4 * i);
  for (int round = 0; round < 10; ++round) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[1], x[5], x[9], x[13]);
    quarterRound(x[2], x[6], x[10], x[14]);
    quarterRound(x[3], x[7], x[11], x[15]);
    quarterRound(x[0], x[5], x[10], x[15]);
    quarterRound(x[1], x[6], x[11], x[12]);
    quarterRound(x[2], x[7], x[8], x[13]);
    quarterRound(x[3], x[4], x[9], x[14]);
  }
  Key out;
  for (int i = 0; i < 4; ++i) store32(out.data() + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) store32(out.data() + 16 + 4 * i, x[12 + i]);
  wipe(x, sizeof x);
  return out;
}

bool xaeadSeal(const Key& key, const uint8_t nonce[24], Bytes plain, Bytes aad, uint8_t* out) {
  return xaead(true, key, nonce, plain, aad, out);
}

bool xaeadOpen(const Key& key, const uint8_t nonce[24], Bytes sealed, Bytes aad, uint8_t* out) {
  return xaead(false, key, nonce, sealed, aad, out);
}

TransportCipher::~TransportCipher() { clear(); }

void TransportCipher::clear() {
  EVP_CIPHER_CTX_free(seal_);
  EVP_CIPHER_CTX_free(open_);
  seal_ = open_ = nullptr;
}

bool TransportCipher::setKey(const Key& key) {
  clear();
  seal_ = EVP_CIPHER_CTX_new();
  open_ = EVP_CIPHER_CTX_new();
  if (!seal_ || !open_ || EVP_EncryptInit_ex(seal_, chachaPoly(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(open_, chachaPoly(), nullptr, key.data(), nullptr) != 1) {
    clear();
    return false;
  }
  return true;
}

bool TransportCipher::seal(uint64_t counter, Bytes plain, uint8_t* out) {
  uint8_t nonce[12];
  counterNonce(counter, nonce);
  return seal_ && sealWith(seal_, nullptr, nonce, plain, {}, out);
}

bool TransportCipher::open(uint64_t counter, Bytes sealed, uint8_t* out) {
  uint8_t nonce[12];
  counterNonce(counter, nonce);
  return open_ && openWith(open_, nullptr, nonce, sealed, {}, out);
}

}  // namespace tvpn::wireguard
