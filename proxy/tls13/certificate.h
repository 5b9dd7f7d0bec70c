#pragma once
// The server's certificate chain and the checks of it: the trust store
// both TLS clients of the engine use (the system's plus the file
// TEMBRINVPN_CA_FILE names), the name check as browsers do it (no partial
// wildcards; an IP literal against the IP addresses of the certificate),
// and the words for a failure, which say which check failed.
//
// The handshake calls a CertificateCheck once the server proved, with its
// CertificateVerify, that it holds the leaf's key. The default check is
// the chain and the name; a caller may replace it (a proof of its own in
// the certificate) and answer that the server is not the one it meant to
// reach: the handshake then completes and the caller decides what to do
// with a session to somebody else.
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace tvpn::proxy::tls13 {

// Shared: every handshake of an outbound checks against the one store.
using TrustStore = std::shared_ptr<X509_STORE>;

// The system's default store plus TEMBRINVPN_CA_FILE when set; the error
// names the file that does not load.
Result<TrustStore> loadTrustStore();

// Makes `param` check the server's name: a DNS name, or an IP literal.
void expectName(X509_VERIFY_PARAM* param, const std::string& name);

// A failed chain verification in words.
struct ChainFailure {
  bool nameMismatch = false;  // the chain is trusted but not for this name
  std::string text;           // "name mismatch: ..." or "untrusted chain: ..."
};
ChainFailure describeFailure(long verifyResult, const std::string& name);

// The chain as the server sent it: DER certificates, leaf first, parsed.
struct ServerChain {
  std::vector<std::vector<uint8_t>> der;
  std::vector<X509*> certificates;  // owned, same order
  ServerChain() = default;
  ServerChain(ServerChain&& o) noexcept;
  ServerChain& operator=(ServerChain&& o) noexcept;
  ~ServerChain();
  X509* leaf() const { return certificates.empty() ? nullptr : certificates.front(); }
};

// Parses each DER certificate; an error for one that does not parse.
Result<ServerChain> parseChain(std::vector<std::vector<uint8_t>> der);

enum class CertificateVerdict { Accept, Refuse, NotOurServer };
struct CertificateAnswer {
  CertificateVerdict verdict = CertificateVerdict::Refuse;
  std::string reason;  // for Refuse: why, in words that name the check
};

// serverName is the name the hello sent (or the address dialled).
using CertificateCheck = std::function<CertificateAnswer(const ServerChain& chain, const std::string& serverName)>;

// The default: the chain against `store` and its leaf against serverName.
CertificateAnswer checkChain(X509_STORE* store, const ServerChain& chain, const std::string& serverName);

}  // namespace tvpn::proxy::tls13
