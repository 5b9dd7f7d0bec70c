// Safari on macOS ("safari") and on iOS ("ios"): one TLS stack, one hello.
// Written from published fingerprint descriptions (no Apple system can be
// captured here): Safari 17 and 18, the last before Safari 26 added
// X25519MLKEM768, JA4 t13d2014h2_a09f3c656075_14788d8d241b. GREASE first
// and last, a fixed order, signature schemes with rsa_pss_rsae_sha384 twice
// as Safari sends them, padding to 512 bytes (RFC 7685), one record.
#include "proxy/tls13/shapes/browser_shape.h"

namespace tvpn::proxy::tls13::shapes {

BrowserHello safariHello() {
  BrowserHello h;
  h.suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
              0xc009,  0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a};
  h.extensions = {Ext::GreaseEmpty,
                  Ext::ServerName,
                  Ext::ExtendedMasterSecret,
                  Ext::RenegotiationInfo,
                  Ext::SupportedGroups,
                  Ext::EcPointFormats,
                  Ext::Alpn,
                  Ext::StatusRequest,
                  Ext::SignatureAlgorithms,
                  Ext::SignedCertificateTimestamp,
                  Ext::KeyShare,
                  Ext::PskKeyExchangeModes,
                  Ext::SupportedVersions,
                  Ext::CompressCertificate,
                  Ext::GreaseOneByte,
                  Ext::Padding};
  h.groups = {kGrease, kX25519, kSecp256r1, kSecp384r1, 0x0019 /* P-521 */};
  h.keyShares = {kGrease, kX25519};
  h.signatureAlgorithms = {kEcdsaSecp256r1Sha256, kRsaPssRsaeSha256, kRsaPkcs1Sha256,   kEcdsaSecp384r1Sha384,
                           0x0203 /* ecdsa_sha1 */, kRsaPssRsaeSha384, kRsaPssRsaeSha384, kRsaPkcs1Sha384,
                           kRsaPssRsaeSha512,     kRsaPkcs1Sha512,   0x0201 /* rsa_pkcs1_sha1 */};
  h.versions = {kGrease, 0x0304, 0x0303, 0x0302, 0x0301};
  h.alpn = {"h2", "http/1.1"};
  h.certificateCompression = {1};  // zlib
  h.userAgent =
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
      "Safari/605.1.15";
  return h;
}

}  // namespace tvpn::proxy::tls13::shapes
