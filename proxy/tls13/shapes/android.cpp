// "android": the hello of Android's own TLS stack as apps use it through
// OkHttp 4 (Android 10 to 12), written from published fingerprint
// descriptions (JA3 771,4865-4866-4867-49195-49196-52393-49199-49200-52392-
// 49171-49172-156-157-47-53,0-23-65281-10-11-35-16-5-13-51-45-43-21,
// 29-23-24,0 and its signature schemes). No GREASE, a fixed order, padding
// to 512 bytes (RFC 7685), one record. Chrome on Android sends "chrome".
#include "proxy/tls13/shapes/browser_shape.h"

namespace tvpn::proxy::tls13::shapes {

BrowserHello androidHello() {
  BrowserHello h;
  h.suites = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02c, 0xcca9, 0xc02f, 0xc030,
              0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  h.extensions = {Ext::ServerName,
                  Ext::ExtendedMasterSecret,
                  Ext::RenegotiationInfo,
                  Ext::SupportedGroups,
                  Ext::EcPointFormats,
                  Ext::SessionTicket,
                  Ext::Alpn,
                  Ext::StatusRequest,
                  Ext::SignatureAlgorithms,
                  Ext::KeyShare,
                  Ext::PskKeyExchangeModes,
                  Ext::SupportedVersions,
                  Ext::Padding};
  h.groups = {kX25519, kSecp256r1, kSecp384r1};
  h.keyShares = {kX25519};
  h.signatureAlgorithms = {kEcdsaSecp256r1Sha256, kRsaPssRsaeSha256, kRsaPkcs1Sha256, kEcdsaSecp384r1Sha384,
                           kRsaPssRsaeSha384,     kRsaPkcs1Sha384,   kRsaPssRsaeSha512, kRsaPkcs1Sha512,
                           0x0201 /* rsa_pkcs1_sha1 */};
  h.versions = {0x0304, 0x0303};
  h.alpn = {"h2", "http/1.1"};
  h.userAgent = "okhttp/4.12.0";
  return h;
}

}  // namespace tvpn::proxy::tls13::shapes
