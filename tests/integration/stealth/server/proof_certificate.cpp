#include "tests/integration/stealth/server/proof_certificate.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace tvpn::stealth {
namespace {

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

bool describe(X509* cert, EVP_PKEY* key, const std::string& name) {
  X509_NAME* subject = X509_get_subject_name(cert);
  std::string alt = "DNS:" + name;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt.c_str()), X509_EXTENSION_free);
  return X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(cert), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert), 3600) &&
         X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, subject) == 1 && X509_set_pubkey(cert, key) == 1 && ext &&
         X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

Result<ProofCertificate> makeProofCertificate(const proxy::tls13::RealityKey& authKey, const std::string& name,
                                              bool proof) {
  ProofCertificate out;
  out.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Cert cert(X509_new(), X509_free);
  if (!out.key || !cert || !describe(cert.get(), out.key.get(), name) ||
      X509_sign(cert.get(), out.key.get(), nullptr) <= 0)
    return Error{"proof certificate: cannot make it"};
  int n = i2d_X509(cert.get(), nullptr);
  if (n <= 64) return Error{"proof certificate: cannot encode it"};
  out.der.resize(size_t(n));
  unsigned char* p = out.der.data();
  i2d_X509(cert.get(), &p);
  if (!proof) return out;
  std::array<uint8_t, 32> pub;
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(out.key.get(), pub.data(), &len) != 1) return Error{"proof certificate: no key"};
  // An ed25519 signature is the last 64 bytes of the DER form (the
  // BIT STRING that ends the certificate): the proof takes their place.
  auto mac = proxy::tls13::realityCertificateProof(authKey, pub);
  std::copy(mac.begin(), mac.end(), out.der.end() - 64);
  return out;
}

}  // namespace tvpn::stealth
