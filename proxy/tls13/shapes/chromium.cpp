// The Chromium family: "chrome", and "edge", which is built on the same
// browser engine and network stack and sends the same hello.
//
// Chrome 156 (Debian's chromium 156.0.8078, captured by the browsers test)
// without its post-quantum parts: it sends X25519MLKEM768 (0x11ec) first in
// supported_groups with a share in key_share, and ML-DSA-44/65/87
// (0x0904-0x0906) first in signature_algorithms after its GREASE value;
// OpenSSL 3.0 has neither primitive, so the groups and shares are those of
// Chrome's last shape before ML-KEM (GREASE, X25519, P-256, P-384; shares
// for GREASE and X25519) and the signature schemes those before ML-DSA.
// Chrome shuffles its extensions per connection (since 2023), keeping a
// GREASE extension first and a second one last; its hello is one record.
#include "proxy/tls13/shapes/browser_shape.h"

namespace tvpn::proxy::tls13::shapes {
namespace {

// Chrome's trust anchor ids (draft-ietf-tls-trust-anchor-ids, on its
// experimental code point 0xca34), as relative object identifiers.
std::vector<std::string> chromeTrustAnchors() {
  const char* hex[] = {"82df130201",       "82df130206",       "82df13020d",       "82df13020e",
                       "82df13020f",       "82df130212",       "82df130213",       "82df130214",
                       "839a648c9b2d0107", "839a648c9b2d0108", "839a648c9b2d0109", "839a648c9b2d010a",
                       "839a648c9b2d010b", "839a648c9b2d010c", "839a648c9b2d010d", "839a648c9b2d0112",
                       "839a648c9b2d0113", "d6790901",         "d6790904",         "d6790905",
                       "d6790906",         "d6790907",         "d6790908",         "d679090a",
                       "d679090b",         "d679090c",         "d679090d",         "d679090f"};
  std::vector<std::string> out;
  for (const char* h : hex) {
    std::string id;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) id += char(std::stoi(std::string(h + i, 2), nullptr, 16));
    out.push_back(id);
  }
  return out;
}

}  // namespace

BrowserHello chromeHello() {
  BrowserHello h;
  h.suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
              0xcca9,  0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  h.extensions = {Ext::GreaseEmpty,
                  Ext::ServerName,
                  Ext::ExtendedMasterSecret,
                  Ext::RenegotiationInfo,
                  Ext::SupportedGroups,
                  Ext::EcPointFormats,
                  Ext::SessionTicket,
                  Ext::Alpn,
                  Ext::StatusRequest,
                  Ext::SignatureAlgorithms,
                  Ext::SignedCertificateTimestamp,
                  Ext::KeyShare,
                  Ext::PskKeyExchangeModes,
                  Ext::SupportedVersions,
                  Ext::CompressCertificate,
                  Ext::ApplicationSettings,
                  Ext::TrustAnchors,
                  Ext::EchGrease,
                  Ext::GreaseOneByte,
                  Ext::Padding};
  h.permuteExtensions = true;
  h.groups = {kGrease, kX25519, kSecp256r1, kSecp384r1};
  h.keyShares = {kGrease, kX25519};
  h.signatureAlgorithms = {kGrease,         kEcdsaSecp256r1Sha256, kRsaPssRsaeSha256, kRsaPkcs1Sha256, kEcdsaSecp384r1Sha384,
                           kRsaPssRsaeSha384, kRsaPkcs1Sha384,     kRsaPssRsaeSha512, kRsaPkcs1Sha512};
  h.versions = {kGrease, 0x0304, 0x0303};
  h.alpn = {"h2", "http/1.1"};
  h.applicationSettings = {"h2"};
  h.certificateCompression = {2};  // brotli
  h.echPayloadLengths = {144, 176, 208, 240};
  h.trustAnchors = chromeTrustAnchors();
  h.userAgent = kChromeUserAgent;
  return h;
}

}  // namespace tvpn::proxy::tls13::shapes
