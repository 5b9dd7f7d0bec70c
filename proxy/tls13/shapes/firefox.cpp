// Firefox: firefox-esr 153 (Debian's 153.9, captured by the browsers test)
// without X25519MLKEM768 (0x11ec), which it lists first in supported_groups
// with a share in key_share; OpenSSL 3.0 has no ML-KEM, so the groups and
// shares are those of Firefox's last shape before it (shares for X25519 and
// P-256). No GREASE, a fixed extension order, one record.
#include "proxy/tls13/shapes/browser_shape.h"

namespace tvpn::proxy::tls13::shapes {

BrowserHello firefoxHello() {
  BrowserHello h;
  h.suites = {0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c,
              0xc030, 0xc00a, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  h.extensions = {Ext::ServerName,
                  Ext::ExtendedMasterSecret,
                  Ext::RenegotiationInfo,
                  Ext::SupportedGroups,
                  Ext::EcPointFormats,
                  Ext::SessionTicket,
                  Ext::Alpn,
                  Ext::StatusRequest,
                  Ext::DelegatedCredentials,
                  Ext::SignedCertificateTimestamp,
                  Ext::KeyShare,
                  Ext::SupportedVersions,
                  Ext::SignatureAlgorithms,
                  Ext::PskKeyExchangeModes,
                  Ext::RecordSizeLimit,
                  Ext::CompressCertificate,
                  Ext::EchGrease,
                  Ext::Padding};
  h.groups = {kX25519, kSecp256r1, kSecp384r1, 0x0019 /* P-521 */, 0x0100 /* ffdhe2048 */, 0x0101 /* ffdhe3072 */};
  h.keyShares = {kX25519, kSecp256r1};
  h.signatureAlgorithms = {kEcdsaSecp256r1Sha256, kEcdsaSecp384r1Sha384, kEcdsaSecp521r1Sha512,
                           kRsaPssRsaeSha256,     kRsaPssRsaeSha384,     kRsaPssRsaeSha512,
                           kRsaPkcs1Sha256,       kRsaPkcs1Sha384,       kRsaPkcs1Sha512,
                           0x0203 /* ecdsa_sha1 */, 0x0201 /* rsa_pkcs1_sha1 */};
  h.versions = {0x0304, 0x0303};
  h.alpn = {"h2", "http/1.1"};
  h.certificateCompression = {1, 2, 3};  // zlib, brotli, zstd
  h.delegatedCredentials = {kEcdsaSecp256r1Sha256, kEcdsaSecp384r1Sha384, kEcdsaSecp521r1Sha512, 0x0203};
  h.recordSizeLimit = 0x4001;
  h.echAeads = {0x0001, 0x0003};  // AES-128-GCM or ChaCha20-Poly1305
  h.echPayloadLengths = {239};
  h.userAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:153.0) Gecko/20100101 Firefox/153.0";
  return h;
}

}  // namespace tvpn::proxy::tls13::shapes
