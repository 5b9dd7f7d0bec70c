#pragma once
// The key schedule of RFC 8446 (7.1) on OpenSSL's HKDF and HMAC: the early,
// handshake and master secrets, the traffic secrets derived from them and
// the transcript, traffic keys and IVs (7.3), Finished keys (4.4.4) and the
// next generation of a traffic secret (7.2). No PSK: the early secret is
// the extract of zeros.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tvpn::proxy::tls13 {

// A cipher suite's primitives.
struct Suite {
  uint16_t id;
  const EVP_MD* (*hash)();
  const EVP_CIPHER* (*aead)();
  size_t keySize;
  size_t hashSize;
};

// One of the three suites, or null.
const Suite* findSuite(uint16_t id);

// A secret or hash of up to SHA-384's size.
struct Secret {
  std::array<uint8_t, 48> bytes{};
  size_t size = 0;
  std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};

// The primitives fail only when OpenSSL cannot run them at all; they then
// return an empty secret (size 0), which the handshake refuses.
Secret hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
bool hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> context, std::span<uint8_t> out);
Secret expandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                   std::span<const uint8_t> context, size_t size);
Secret hashOf(const EVP_MD* md, std::span<const uint8_t> data);
Secret hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data);

// The secrets of one handshake, in the order they are made.
class KeySchedule {
 public:
  explicit KeySchedule(const Suite& suite);

  // After ServerHello: the (EC)DHE shared secret and the transcript hash
  // through ServerHello.
  void handshake(std::span<const uint8_t> shared, const Secret& helloHash);
  // After the server's Finished: the transcript hash through it.
  void application(const Secret& serverFinishedHash);

  const Suite& suite() const { return suite_; }
  const Secret& clientHandshake() const { return clientHandshake_; }
  const Secret& serverHandshake() const { return serverHandshake_; }
  const Secret& clientApplication() const { return clientApplication_; }
  const Secret& serverApplication() const { return serverApplication_; }

  // verify_data of a Finished sent under `trafficSecret`.
  Secret finished(const Secret& trafficSecret, const Secret& transcriptHash) const;
  // application_traffic_secret_N+1.
  Secret next(const Secret& trafficSecret) const;

 private:
  Secret derive(const Secret& secret, std::string_view label, const Secret& hash) const;

  const Suite& suite_;
  Secret handshakeSecret_, clientHandshake_, serverHandshake_;
  Secret clientApplication_, serverApplication_;
};

// Key and IV of a traffic secret (RFC 8446, 7.3).
struct TrafficKeys {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 12> iv{};
};
bool trafficKeys(const Suite& suite, const Secret& secret, TrafficKeys& out);

}  // namespace tvpn::proxy::tls13
