#pragma once
// What our TLS 1.3 client says first. A HelloShape writes the ClientHello
// handshake message from the HelloParams the handshake fills in; the shape
// alone decides the cipher suites, the extensions and their order, GREASE,
// the groups and which of them get key shares, the signature schemes, the
// padding, and the sizes of the records the hello goes out in. The plain
// shape here is an ordinary client's; browser-like shapes live in shapes/.
//
// What the handshake relies on, and checks in the bytes a shape returns
// (readOffer below):
//  - a ClientHello (type 1) with its 4-byte header, legacy_version 0x0303,
//    params.random, then params.sessionId as a 32-byte legacy_session_id;
//  - supported_versions lists TLS 1.3 (0x0304);
//  - key_share carries the exchange bytes of params.keyShares, in that
//    order (a shape may add GREASE shares of its own around them);
//  - the suites, groups and signature schemes the server may pick are read
//    from these bytes, so what a shape offers is what the handshake accepts
//    (GREASE values are never picked by a sound server, and are refused).
// A retry after a HelloRetryRequest (params.retry) must repeat the first
// hello but for the key shares (only the group asked for), the cookie
// (echoed when the server sent one) and padding (RFC 8446, 4.1.2).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tvpn::proxy::tls13 {

// Code points of RFC 8446 (B.4, 4.2.7, 4.2.3) that the handshake runs.
inline constexpr uint16_t kAes128GcmSha256 = 0x1301;
inline constexpr uint16_t kAes256GcmSha384 = 0x1302;
inline constexpr uint16_t kChacha20Poly1305Sha256 = 0x1303;

inline constexpr uint16_t kX25519 = 0x001d;
inline constexpr uint16_t kSecp256r1 = 0x0017;
inline constexpr uint16_t kSecp384r1 = 0x0018;

inline constexpr uint16_t kEcdsaSecp256r1Sha256 = 0x0403;
inline constexpr uint16_t kEcdsaSecp384r1Sha384 = 0x0503;
inline constexpr uint16_t kEcdsaSecp521r1Sha512 = 0x0603;
inline constexpr uint16_t kRsaPssRsaeSha256 = 0x0804;
inline constexpr uint16_t kRsaPssRsaeSha384 = 0x0805;
inline constexpr uint16_t kRsaPssRsaeSha512 = 0x0806;
inline constexpr uint16_t kEd25519 = 0x0807;
inline constexpr uint16_t kRsaPssPssSha256 = 0x0809;
inline constexpr uint16_t kRsaPssPssSha384 = 0x080a;
inline constexpr uint16_t kRsaPssPssSha512 = 0x080b;
// Offered only for certificate chains (signature_algorithms_cert), never
// accepted in a CertificateVerify.
inline constexpr uint16_t kRsaPkcs1Sha256 = 0x0401;
inline constexpr uint16_t kRsaPkcs1Sha384 = 0x0501;
inline constexpr uint16_t kRsaPkcs1Sha512 = 0x0601;

// Extension numbers a shape writes and the handshake reads.
inline constexpr uint16_t kExtServerName = 0;
inline constexpr uint16_t kExtSupportedGroups = 10;
inline constexpr uint16_t kExtSignatureAlgorithms = 13;
inline constexpr uint16_t kExtAlpn = 16;
inline constexpr uint16_t kExtPadding = 21;
inline constexpr uint16_t kExtSupportedVersions = 43;
inline constexpr uint16_t kExtCookie = 44;
inline constexpr uint16_t kExtPskKeyExchangeModes = 45;
inline constexpr uint16_t kExtKeyShare = 51;

// One key share the handshake made: the group and the key_exchange bytes
// to send (X25519: 32 bytes; P-256 and P-384: the uncompressed point).
struct KeyShare {
  uint16_t group = 0;
  std::vector<uint8_t> exchange;
};

struct HelloParams {
  std::string serverName;        // empty: no server_name (the server is an address)
  std::vector<std::string> alpn;  // empty: no ALPN extension
  std::array<uint8_t, 32> random{};
  // Random, or zero while a session id hook is to fill it in
  // (client_handshake.h); either way a shape writes it as it is.
  std::array<uint8_t, 32> sessionId{};
  // One per keyShareGroups(), in that order; on a retry only the group
  // the server asked for.
  std::vector<KeyShare> keyShares;
  bool retry = false;           // the second hello, after a HelloRetryRequest
  uint16_t retryGroup = 0;      // the group it asked for, 0 when it asked for none
  std::vector<uint8_t> cookie;  // its cookie, to echo; empty when none
};

class HelloShape {
 public:
  virtual ~HelloShape() = default;
  // The groups the handshake makes key shares for, in the order they go
  // into params.keyShares: each one of kX25519, kSecp256r1, kSecp384r1.
  virtual std::vector<uint16_t> keyShareGroups() const = 0;
  // The ClientHello handshake message, 4-byte header included.
  virtual Result<std::vector<uint8_t>> clientHello(const HelloParams& params) const = 0;
  // The fragment sizes of the records the hello goes out in, adding up to
  // helloSize; empty: as few records as the 2^14-byte limit allows.
  virtual std::vector<size_t> recordSizes(size_t helloSize) const {
    (void)helloSize;
    return {};
  }
  // What the browser that sends this hello calls itself in HTTP's
  // User-Agent, so that a request made over it matches; empty for none.
  virtual std::string_view userAgent() const { return {}; }
};

// An ordinary TLS 1.3 client's hello: the three suites, X25519 (shared)
// then P-256 and P-384, the signature schemes the handshake verifies,
// server_name, ALPN, no padding, one record.
const HelloShape& plainShape();

// What a ClientHello offers, as the handshake reads it from the bytes a
// shape built; GREASE values are kept (a server picking one is refused).
struct HelloOffer {
  std::vector<uint16_t> suites;
  std::vector<uint16_t> groups;            // supported_groups
  std::vector<uint16_t> signatureSchemes;  // signature_algorithms
  std::vector<uint16_t> keyShareGroups;    // key_share, in order
  std::vector<KeyShare> keyShares;         // the same, with their key_exchange bytes
  std::vector<std::string> alpn;
  std::string serverName;
  std::vector<uint16_t> extensions;  // every extension's type, in order
  size_t sessionIdOffset = 0;  // where legacy_session_id's 32 bytes start
};

// Reads a ClientHello handshake message (4-byte header included); errors
// say what is malformed or missing.
Result<HelloOffer> readOffer(std::span<const uint8_t> hello);

}  // namespace tvpn::proxy::tls13
