#pragma once
// The test server's certificate for a client that proved itself: a fresh
// ed25519 key in a short-lived self-issued certificate for the real site's
// name, with the proof (reality_auth.h) where the signature goes.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "proxy/tls13/reality_auth.h"

namespace tvpn::stealth {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

struct ProofCertificate {
  std::vector<uint8_t> der;
  Pkey key{nullptr, EVP_PKEY_free};
};

// `proof` false: the same certificate with its real signature (for tests
// that a certificate without the proof is told apart).
Result<ProofCertificate> makeProofCertificate(const proxy::tls13::RealityKey& authKey, const std::string& name,
                                              bool proof = true);

}  // namespace tvpn::stealth
