#include "proxy/tls13/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <memory>
#include <vector>

namespace tvpn::proxy::tls13 {
namespace {

constexpr Suite kSuites[] = {
    {0x1301, EVP_sha256, EVP_aes_128_gcm, 16, 32},
    {0x1302, EVP_sha384, EVP_aes_256_gcm, 32, 48},
    {0x1303, EVP_sha256, EVP_chacha20_poly1305, 32, 32},
};

EVP_KDF* hkdf() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

// One HKDF step: extract (out is the PRK) or expand (salt unused).
bool runHkdf(int mode, const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> saltOrInfo,
             std::span<uint8_t> out) {
  if (!hkdf()) return false;
  KdfContext ctx(EVP_KDF_CTX_new(hkdf()), EVP_KDF_CTX_free);
  if (!ctx) return false;
  // OpenSSL wants non-null pointers for empty octet strings.
  static const uint8_t kNothing = 0;
  auto octets = [](const char* name, std::span<const uint8_t> b) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<uint8_t*>(b.empty() ? &kNothing : b.data()), b.size());
  };
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, key);
  params[n++] = octets(mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO, saltOrInfo);
  params[n] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

}  // namespace

const Suite* findSuite(uint16_t id) {
  for (const auto& s : kSuites)
    if (s.id == id) return &s;
  return nullptr;
}

Secret hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  Secret out;
  size_t size = size_t(EVP_MD_get_size(md));
  if (runHkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, md, ikm, salt, {out.bytes.data(), size})) out.size = size;
  return out;
}

bool hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> context, std::span<uint8_t> out) {
  // HkdfLabel: length, "tls13 " + label, context (RFC 8446, 7.1).
  uint8_t info[2 + 1 + 255 + 1 + 255];
  size_t full = 6 + label.size();
  if (full > 255 || context.size() > 255 || out.size() > 0xffff) return false;
  size_t n = 0;
  info[n++] = uint8_t(out.size() >> 8);
  info[n++] = uint8_t(out.size());
  info[n++] = uint8_t(full);
  for (char c : std::string_view("tls13 ")) info[n++] = uint8_t(c);
  for (char c : label) info[n++] = uint8_t(c);
  info[n++] = uint8_t(context.size());
  for (uint8_t c : context) info[n++] = c;
  return runHkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, md, secret, {info, n}, out);
}

Secret expandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                   std::span<const uint8_t> context, size_t size) {
  Secret out;
  if (size <= out.bytes.size() && hkdfExpandLabel(md, secret, label, context, {out.bytes.data(), size})) out.size = size;
  return out;
}

Secret hashOf(const EVP_MD* md, std::span<const uint8_t> data) {
  Secret out;
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), out.bytes.data(), &size, md, nullptr) == 1) out.size = size;
  return out;
}

Secret hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Secret out;
  unsigned size = 0;
  if (HMAC(md, key.data(), int(key.size()), data.data(), data.size(), out.bytes.data(), &size)) out.size = size;
  return out;
}

KeySchedule::KeySchedule(const Suite& suite) : suite_(suite) {}

Secret KeySchedule::derive(const Secret& secret, std::string_view label, const Secret& hash) const {
  if (secret.size == 0 || hash.size == 0) return {};
  return expandLabel(suite_.hash(), secret.view(), label, hash.view(), suite_.hashSize);
}

void KeySchedule::handshake(std::span<const uint8_t> shared, const Secret& helloHash) {
  const EVP_MD* md = suite_.hash();
  std::vector<uint8_t> zeros(suite_.hashSize, 0);
  Secret early = hkdfExtract(md, {}, zeros);
  Secret empty = hashOf(md, {});
  Secret salt = derive(early, "derived", empty);
  handshakeSecret_ = hkdfExtract(md, salt.view(), shared);
  clientHandshake_ = derive(handshakeSecret_, "c hs traffic", helloHash);
  serverHandshake_ = derive(handshakeSecret_, "s hs traffic", helloHash);
}

void KeySchedule::application(const Secret& serverFinishedHash) {
  const EVP_MD* md = suite_.hash();
  std::vector<uint8_t> zeros(suite_.hashSize, 0);
  Secret salt = derive(handshakeSecret_, "derived", hashOf(md, {}));
  Secret master = hkdfExtract(md, salt.view(), zeros);
  clientApplication_ = derive(master, "c ap traffic", serverFinishedHash);
  serverApplication_ = derive(master, "s ap traffic", serverFinishedHash);
}

Secret KeySchedule::finished(const Secret& trafficSecret, const Secret& transcriptHash) const {
  Secret key = expandLabel(suite_.hash(), trafficSecret.view(), "finished", {}, suite_.hashSize);
  return hmac(suite_.hash(), key.view(), transcriptHash.view());
}

Secret KeySchedule::next(const Secret& trafficSecret) const {
  return expandLabel(suite_.hash(), trafficSecret.view(), "traffic upd", {}, suite_.hashSize);
}

bool trafficKeys(const Suite& suite, const Secret& secret, TrafficKeys& out) {
  const EVP_MD* md = suite.hash();
  return secret.size > 0 && hkdfExpandLabel(md, secret.view(), "key", {}, {out.key.data(), suite.keySize}) &&
         hkdfExpandLabel(md, secret.view(), "iv", {}, out.iv);
}

}  // namespace tvpn::proxy::tls13
