#include "proxy/tls13/reality_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "proxy/wireguard/crypto.h"

namespace tvpn::proxy::tls13 {
namespace {

// The ClientHello message: type and length (4), legacy_version (2), random
// (32), the session id's length (1) and the session id.
constexpr size_t kRandomAt = 6, kSessionIdLengthAt = 38, kSessionIdAt = 39;
// The random is the key's salt, then the session id's nonce.
constexpr size_t kSaltSize = 20, kNonceSize = 12, kTagSize = 16;
static_assert(kSaltSize + kNonceSize == 32);

bool hasSessionId(std::span<const uint8_t> hello) {
  return hello.size() >= kSessionIdAt + 32 && hello[kSessionIdLengthAt] == 32;
}

bool hkdfSha256(const RealityKey& secret, std::span<const uint8_t> salt, RealityKey& out) {
  static constexpr unsigned char kInfo[] = "REALITY";
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> p(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                   EVP_PKEY_CTX_free);
  size_t len = out.size();
  return p && EVP_PKEY_derive_init(p.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(p.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_salt(p.get(), salt.data(), static_cast<int>(salt.size())) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_key(p.get(), secret.data(), static_cast<int>(secret.size())) == 1 &&
         EVP_PKEY_CTX_add1_hkdf_info(p.get(), kInfo, sizeof kInfo - 1) == 1 &&
         EVP_PKEY_derive(p.get(), out.data(), &len) == 1 && len == out.size();
}

// AES-256-GCM over the session id: seal 16 bytes into 32, or open 32 into 16.
bool gcm(bool seal, const RealityKey& key, const uint8_t* nonce, const uint8_t* in, std::span<const uint8_t> aad,
         uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce, seal ? 1 : 0) != 1)
    return false;
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) return false;
  if (!seal && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<uint8_t*>(in + 16)) != 1)
    return false;
  if (EVP_CipherUpdate(ctx.get(), out, &n, in, 16) != 1 || n != 16) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out + n, &n) != 1) return false;
  return !seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + 16) == 1;
}

void putIdentity(const RealityIdentity& id, uint8_t out[16]) {
  out[0] = id.version[0];
  out[1] = id.version[1];
  out[2] = id.version[2];
  out[3] = 0;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(id.unixTime >> (24 - 8 * i));
  std::copy(id.shortId.begin(), id.shortId.end(), out + 8);
}

RealityIdentity getIdentity(const uint8_t in[16]) {
  RealityIdentity id;
  std::copy(in, in + 3, id.version.begin());
  for (int i = 0; i < 4; ++i) id.unixTime = id.unixTime << 8 | in[4 + i];
  std::copy(in + 8, in + 16, id.shortId.begin());
  return id;
}

}  // namespace

std::optional<RealityKey> realityAuthKey(const RealityKey& privateKey, const RealityKey& peerPublic,
                                         std::span<const uint8_t> hello) {
  if (!hasSessionId(hello)) return std::nullopt;
  RealityKey shared, key;
  bool ok = wireguard::dh(privateKey, peerPublic, shared) && hkdfSha256(shared, hello.subspan(kRandomAt, kSaltSize), key);
  wireguard::wipe(shared);
  if (!ok) return std::nullopt;
  return key;
}

std::optional<RealitySessionId> sealRealitySessionId(const RealityKey& authKey, const RealityIdentity& identity,
                                                     std::span<const uint8_t> hello) {
  if (!hasSessionId(hello)) return std::nullopt;
  uint8_t plain[16];
  putIdentity(identity, plain);
  RealitySessionId id;
  if (!gcm(true, authKey, hello.data() + kRandomAt + kSaltSize, plain, hello, id.data())) return std::nullopt;
  return id;
}

std::optional<RealityIdentity> openRealitySessionId(const RealityKey& authKey, std::span<const uint8_t> hello) {
  if (!hasSessionId(hello)) return std::nullopt;
  std::vector<uint8_t> aad(hello.begin(), hello.end());
  std::fill_n(aad.begin() + kSessionIdAt, 32, 0);
  uint8_t plain[16];
  if (!gcm(false, authKey, hello.data() + kRandomAt + kSaltSize, hello.data() + kSessionIdAt, aad, plain))
    return std::nullopt;
  return getIdentity(plain);
}

RealityProof realityCertificateProof(const RealityKey& authKey, std::span<const uint8_t, 32> ed25519Public) {
  RealityProof proof{};
  unsigned int len = proof.size();
  HMAC(EVP_sha512(), authKey.data(), authKey.size(), ed25519Public.data(), ed25519Public.size(), proof.data(), &len);
  return proof;
}

bool realityCertificateProves(const RealityKey& authKey, std::span<const uint8_t> certificateDer) {
  const unsigned char* p = certificateDer.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())),
                                                  X509_free);
  if (!cert) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  std::array<uint8_t, 32> pub;
  size_t len = pub.size();
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != pub.size())
    return false;
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert.get());
  RealityProof proof = realityCertificateProof(authKey, pub);
  return signature && ASN1_STRING_length(signature) == static_cast<int>(proof.size()) &&
         CRYPTO_memcmp(ASN1_STRING_get0_data(signature), proof.data(), proof.size()) == 0;
}

}  // namespace tvpn::proxy::tls13
