#pragma once
// A browser's ClientHello as data, and the one HelloShape that writes any of
// them. Each browser family's file (chromium.cpp, firefox.cpp, safari.cpp,
// android.cpp) describes what that browser sends; randomized.cpp draws a
// plausible description of its own. What varies per connection (GREASE
// values, a permuted extension order, the GREASE ECH bytes) is drawn from
// the connection's own dice (dice.h), so a retry after a HelloRetryRequest
// repeats the first hello as RFC 8446 (4.1.2) asks.
//
// What the descriptions leave out, on purpose:
//  - Post-quantum parts (X25519MLKEM768 shares and groups, ML-DSA signature
//    schemes): Debian 12's OpenSSL 3.0 has no ML-KEM or ML-DSA, so each
//    browser is written as its last shape without them.
//  - pre_shared_key: we never resume, as a browser's first visit does not.
// What is sent as the browser's form although our client cannot act on it
// (a server that acts on it is not the server we are talking to, or makes
// the handshake fail cleanly):
//  - GREASE ECH (draft-ietf-tls-esni, 6.2): random bytes in the real form;
//    a server without ECH ignores it, one with ECH sends retry configs that
//    a GREASE client ignores.
//  - application_settings (ALPS): a server that answers with its own
//    settings expects ours in a client EncryptedExtensions, which the
//    handshake does not send; the REALITY server never answers it.
//  - delegated_credentials, status_request, signed_certificate_timestamp,
//    trust anchors, session_ticket, record_size_limit: hints a server may
//    follow in what it sends; the handshake checks the chain as always.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/tls13/hello_shape.h"

namespace tvpn::proxy::tls13::shapes {

// Where a list holds this, a GREASE value (RFC 8701) goes, drawn per
// connection; in key shares it is a share of one zero byte.
inline constexpr uint16_t kGrease = 0x0a0a;

// The extensions a description can list, each written in its own form.
enum class Ext {
  GreaseEmpty,    // a GREASE extension with no body
  GreaseOneByte,  // a second GREASE extension, one zero byte
  ServerName,
  ExtendedMasterSecret,
  RenegotiationInfo,
  SupportedGroups,
  EcPointFormats,
  SessionTicket,
  Alpn,
  StatusRequest,
  SignatureAlgorithms,
  SignedCertificateTimestamp,
  KeyShare,
  PskKeyExchangeModes,
  SupportedVersions,
  CompressCertificate,
  ApplicationSettings,
  EchGrease,
  TrustAnchors,
  RecordSizeLimit,
  DelegatedCredentials,
  Padding,  // RFC 7685: only when the hello would be 256 to 511 bytes long
};

struct BrowserHello {
  std::vector<uint16_t> suites;
  std::vector<Ext> extensions;  // in the browser's order
  // Shuffled per connection, all but the GREASE and padding extensions.
  bool permuteExtensions = false;
  std::vector<uint16_t> groups;
  // Groups with a key share, in order: kGrease, or groups the handshake
  // makes shares for (kX25519, kSecp256r1, kSecp384r1).
  std::vector<uint16_t> keyShares;
  std::vector<uint16_t> signatureAlgorithms;
  std::vector<uint16_t> versions;
  std::vector<std::string> alpn;  // sent when the caller names none
  std::vector<std::string> applicationSettings;  // ALPS, for those of them ALPN offers
  std::vector<uint16_t> certificateCompression;
  std::vector<uint16_t> delegatedCredentials;
  uint16_t recordSizeLimit = 0;
  // GREASE ECH: its AEAD and payload length, each chosen per connection
  // from these; the KDF is always HKDF-SHA256.
  std::vector<uint16_t> echAeads = {0x0001};  // AES-128-GCM
  std::vector<uint16_t> echPayloadLengths;
  std::vector<std::string> trustAnchors;    // trust anchor ids, binary
  std::string userAgent;                    // the browser's, of the same version
};

class BrowserShape : public HelloShape {
 public:
  explicit BrowserShape(BrowserHello hello) : hello_(std::move(hello)) {}
  std::vector<uint16_t> keyShareGroups() const override;
  Result<std::vector<uint8_t>> clientHello(const HelloParams& params) const override;
  std::string_view userAgent() const override { return hello_.userAgent; }
  const BrowserHello& description() const { return hello_; }

 private:
  BrowserHello hello_;
};

// Chrome's User-Agent on Linux (it reduces the version to its major number).
inline constexpr const char* kChromeUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";

// The descriptions, one function per browser (in their family's file).
BrowserHello chromeHello();
BrowserHello firefoxHello();
BrowserHello safariHello();
BrowserHello androidHello();

}  // namespace tvpn::proxy::tls13::shapes
