#include "proxy/tls13/certificate.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <utility>

#include "common/format.h"
#include "proxy/net/address.h"

namespace tvpn::proxy::tls13 {
namespace {

std::string lastReason() {
  unsigned long e = ERR_peek_last_error();
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return reason ? reason : "no reason given";
}

}  // namespace

Result<TrustStore> loadTrustStore() {
  TrustStore store(X509_STORE_new(), X509_STORE_free);
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) return errorf("tls: trust store: %s", lastReason());
  const char* extra = std::getenv("TEMBRINVPN_CA_FILE");
  if (extra && *extra && X509_STORE_load_file(store.get(), extra) != 1)
    return errorf("tls: TEMBRINVPN_CA_FILE: cannot load %s: %s", extra, lastReason());
  ERR_clear_error();
  return store;
}

void expectName(X509_VERIFY_PARAM* param, const std::string& name) {
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IpAddress::parse(name).has_value()) X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  else X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
}

ChainFailure describeFailure(long verifyResult, const std::string& name) {
  if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH || verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return {true, format("name mismatch: the server's certificate is not valid for %q", name)};
  return {false, format("untrusted chain: %s (trusted: the system's store and TEMBRINVPN_CA_FILE)",
                        X509_verify_cert_error_string(verifyResult))};
}

ServerChain::ServerChain(ServerChain&& o) noexcept
    : der(std::move(o.der)), certificates(std::exchange(o.certificates, {})) {}

ServerChain& ServerChain::operator=(ServerChain&& o) noexcept {
  std::swap(der, o.der);
  std::swap(certificates, o.certificates);
  return *this;
}

ServerChain::~ServerChain() {
  for (X509* c : certificates) X509_free(c);
}

Result<ServerChain> parseChain(std::vector<std::vector<uint8_t>> der) {
  ServerChain chain;
  for (const auto& d : der) {
    const unsigned char* p = d.data();
    X509* c = d2i_X509(nullptr, &p, long(d.size()));
    if (!c || p != d.data() + d.size()) {
      X509_free(c);
      ERR_clear_error();
      return errorf("certificate %d of the server's chain does not parse", chain.certificates.size() + 1);
    }
    chain.certificates.push_back(c);
  }
  chain.der = std::move(der);
  return chain;
}

CertificateAnswer checkChain(X509_STORE* store, const ServerChain& chain, const std::string& serverName) {
  if (!chain.leaf()) return {CertificateVerdict::Refuse, "the server sent no certificate"};
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  auto freeStack = [](STACK_OF(X509) * s) { sk_X509_free(s); };
  std::unique_ptr<STACK_OF(X509), decltype(freeStack)> rest(sk_X509_new_null(), freeStack);
  for (size_t i = 1; rest && i < chain.certificates.size(); ++i) sk_X509_push(rest.get(), chain.certificates[i]);
  if (!ctx || !rest || X509_STORE_CTX_init(ctx.get(), store, chain.leaf(), rest.get()) != 1)
    return {CertificateVerdict::Refuse, "cannot check the chain: " + lastReason()};
  X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
  expectName(X509_STORE_CTX_get0_param(ctx.get()), serverName);
  int ok = X509_verify_cert(ctx.get());
  long result = X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  if (ok == 1) return {CertificateVerdict::Accept, {}};
  return {CertificateVerdict::Refuse, describeFailure(result == X509_V_OK ? X509_V_ERR_UNSPECIFIED : result, serverName).text};
}

}  // namespace tvpn::proxy::tls13
