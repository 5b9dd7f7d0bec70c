#include "proxy/tls13/shapes/randomized.h"

#include <algorithm>

namespace tvpn::proxy::tls13::shapes {
namespace {

template <class T>
void shuffle(std::vector<T>& v, Dice& dice) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[dice.below(uint32_t(i))]);
}

bool coin(Dice& dice) { return dice.below(2) == 1; }

// Each kept with one chance in two, in an order of their own.
template <class T>
std::vector<T> someOf(std::vector<T> v, Dice& dice) {
  std::vector<T> out;
  for (const T& x : v)
    if (coin(dice)) out.push_back(x);
  shuffle(out, dice);
  return out;
}

}  // namespace

BrowserHello randomizedHello(Dice& dice) {
  BrowserHello h;
  const bool grease = coin(dice);

  std::vector<uint16_t> tls13 = {0x1301, 0x1302, 0x1303};
  shuffle(tls13, dice);
  std::vector<uint16_t> tls12 = someOf<uint16_t>(
      {0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0xc013, 0xc014, 0xc009, 0xc00a, 0x009c, 0x009d, 0x002f, 0x0035},
      dice);
  if (tls12.empty()) tls12 = {0xc02b, 0xc02f};
  if (grease) h.suites.push_back(kGrease);
  h.suites.insert(h.suites.end(), tls13.begin(), tls13.end());
  h.suites.insert(h.suites.end(), tls12.begin(), tls12.end());

  // X25519 first, as every browser has it; a P-256 share now and then.
  std::vector<uint16_t> others = {kSecp256r1, kSecp384r1};
  if (coin(dice)) others.push_back(0x0019);  // P-521
  shuffle(others, dice);
  if (grease) h.groups.push_back(kGrease);
  h.groups.push_back(kX25519);
  h.groups.insert(h.groups.end(), others.begin(), others.end());
  if (grease) h.keyShares.push_back(kGrease);
  h.keyShares.push_back(kX25519);
  if (dice.below(3) == 0 && others.front() == kSecp256r1) h.keyShares.push_back(kSecp256r1);

  // ECDSA and RSA-PSS ahead of PKCS#1, each family in an order of its own.
  std::vector<uint16_t> ecdsa = {kEcdsaSecp256r1Sha256, kEcdsaSecp384r1Sha384};
  if (coin(dice)) ecdsa.push_back(kEcdsaSecp521r1Sha512);
  std::vector<uint16_t> pss = {kRsaPssRsaeSha256, kRsaPssRsaeSha384, kRsaPssRsaeSha512};
  std::vector<uint16_t> pkcs1 = {kRsaPkcs1Sha256, kRsaPkcs1Sha384, kRsaPkcs1Sha512};
  if (coin(dice)) std::swap(ecdsa, pss);
  for (auto* family : {&ecdsa, &pss, &pkcs1}) h.signatureAlgorithms.insert(h.signatureAlgorithms.end(), family->begin(), family->end());
  if (coin(dice)) h.signatureAlgorithms.push_back(kEd25519);

  h.versions = {0x0304, 0x0303};
  if (grease) h.versions.insert(h.versions.begin(), kGrease);
  h.alpn = {"h2", "http/1.1"};
  h.certificateCompression = {uint16_t(coin(dice) ? 2 : 1)};  // brotli or zlib
  h.recordSizeLimit = 0x4001;
  h.echPayloadLengths = {144, 176, 208, 240};

  std::vector<Ext> extensions = {Ext::ServerName,          Ext::SupportedGroups,     Ext::SignatureAlgorithms,
                                 Ext::KeyShare,            Ext::SupportedVersions,   Ext::PskKeyExchangeModes,
                                 Ext::Alpn};
  for (Ext e : someOf<Ext>({Ext::ExtendedMasterSecret, Ext::RenegotiationInfo, Ext::EcPointFormats, Ext::SessionTicket,
                            Ext::StatusRequest, Ext::SignedCertificateTimestamp, Ext::CompressCertificate,
                            Ext::RecordSizeLimit, Ext::EchGrease},
                           dice))
    extensions.push_back(e);
  shuffle(extensions, dice);
  if (grease) {
    extensions.insert(extensions.begin(), Ext::GreaseEmpty);
    extensions.push_back(Ext::GreaseOneByte);
  }
  if (coin(dice)) extensions.push_back(Ext::Padding);
  h.extensions = std::move(extensions);
  h.permuteExtensions = coin(dice);
  // No browser's hello, so the most common browser's name.
  h.userAgent = kChromeUserAgent;
  return h;
}

}  // namespace tvpn::proxy::tls13::shapes
