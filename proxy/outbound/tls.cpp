#include "proxy/outbound/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/core/failed_dial.h"
#include "proxy/core/layered_stream.h"
#include "proxy/net/address.h"
#include "proxy/tls13/certificate.h"
#include "proxy/wireguard/crypto.h"

namespace tvpn::proxy {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr size_t kReadAhead = 64 * 1024;

constexpr std::string_view kKnownMembers[] = {"serverName", "alpn", "allowInsecure",
                                              "pinnedPeerCertificateChainSha256", "fingerprint"};

using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;

std::string openSslReason() {
  unsigned long e = ERR_peek_last_error();
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return reason ? reason : "no reason given";
}

// The fold of the chain's certificates, as the pins are written.
std::array<uint8_t, 32> chainHash(SSL* ssl) {
  std::array<uint8_t, 32> folded{};
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    unsigned char* der = nullptr;
    int n = i2d_X509(sk_X509_value(chain, i), &der);
    if (n <= 0) return {};
    std::array<uint8_t, 32> one{};
    SHA256(der, static_cast<size_t>(n), one.data());
    OPENSSL_free(der);
    if (i == 0) {
      folded = one;
      continue;
    }
    uint8_t both[64];
    std::memcpy(both, folded.data(), 32);
    std::memcpy(both + 32, one.data(), 32);
    SHA256(both, sizeof both, folded.data());
  }
  return folded;
}

// The TLS stream over the socket: OpenSSL reads and writes the socket
// itself; the stream below only reports its readiness.
class TlsStream : public LayeredStream {
 public:
  TlsStream(Loop& loop, std::unique_ptr<Stream> tcp, Ssl ssl) : LayeredStream(loop, std::move(tcp)), ssl_(std::move(ssl)) {}

  // As many records as fit, so that the relay writes in large pieces.
  ssize_t read(void* buf, size_t len) override {
    auto* out = static_cast<uint8_t*>(buf);
    size_t got = 0, n = 0;
    while (got < len && SSL_read_ex(ssl_.get(), out + got, len - got, &n) == 1) {
      readOn_ = Side::Read;
      got += n;
    }
    if (got == len) return static_cast<ssize_t>(got);
    ssize_t r = failure(readOn_, true);
    // What came before an end or a failure is delivered first; the end
    // or failure shows on the next read.
    return got ? static_cast<ssize_t>(got) : r;
  }

  ssize_t write(const void* buf, size_t len) override {
    size_t n = 0;
    if (SSL_write_ex(ssl_.get(), buf, len, &n) == 1) {
      writeOn_ = Side::Write;
      return static_cast<ssize_t>(n);
    }
    return failure(writeOn_, false);
  }

  // close_notify ends our direction; the server's goes on.
  void shutdownWrite() override {
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }

 protected:
  bool hasBuffered() const override { return SSL_has_pending(ssl_.get()) == 1; }

  // A read may need the socket writable and a write readable (a key
  // update): interest follows what each last waited for.
  std::pair<bool, bool> belowInterest() const override {
    bool r = (wantsRead() && readOn_ == Side::Read) || (wantsWrite() && writeOn_ == Side::Read);
    bool w = (wantsRead() && readOn_ == Side::Write) || (wantsWrite() && writeOn_ == Side::Write);
    return {r, w};
  }

 private:
  enum class Side { Read, Write };

  ssize_t failure(Side& waitsOn, bool reading) {
    int e = SSL_get_error(ssl_.get(), 0);
    int saved = errno;
    ERR_clear_error();
    switch (e) {
      case SSL_ERROR_WANT_READ: waitsOn = Side::Read; return -EAGAIN;
      case SSL_ERROR_WANT_WRITE: waitsOn = Side::Write; return -EAGAIN;
      case SSL_ERROR_ZERO_RETURN: return reading ? 0 : -EPIPE;
      case SSL_ERROR_SYSCALL: return saved ? -saved : -ECONNRESET;
      default: return -EPROTO;
    }
  }

  Ssl ssl_;
  Side readOn_ = Side::Read, writeOn_ = Side::Write;
};

class TlsHandshake : public Dial {
 public:
  TlsHandshake(Runtime& runtime, TlsClient& client, std::unique_ptr<Stream> tcp, Ssl ssl, std::string name,
               DialCallback done)
      : runtime_(runtime), client_(client), tcp_(std::move(tcp)), ssl_(std::move(ssl)), name_(std::move(name)),
        done_(std::move(done)) {
    tcp_->setReadyHandler([this](bool, bool, bool) { step(); });
    timer_ = runtime_.loop.after(kHandshakeTimeout, [this] { fail(DialError::TimedOut, "tls: no handshake in 10 s"); });
    runtime_.loop.post([this, alive = alive_] {
      if (*alive) step();
    });
  }
  ~TlsHandshake() override { *alive_ = false; }

 private:
  void step() {
    if (SSL_connect(ssl_.get()) == 1) return verified();
    int saved = errno;
    switch (SSL_get_error(ssl_.get(), 0)) {
      case SSL_ERROR_WANT_READ: return tcp_->setInterest(true, false);
      case SSL_ERROR_WANT_WRITE: return tcp_->setInterest(false, true);
      case SSL_ERROR_SYSCALL:
      case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        return fail(DialError::General, saved ? format("tls: handshake: %s", std::strerror(saved))
                                              : std::string("tls: the server closed the connection in the handshake"));
      default: return failedCheck();
    }
  }

  void failedCheck() {
    long v = SSL_get_verify_result(ssl_.get());
    std::string reason = openSslReason();
    if (v != X509_V_OK) {
      auto failure = tls13::describeFailure(v, name_);
      return reject((failure.nameMismatch ? "tlsSettings: serverName: " : "tlsSettings: allowInsecure is false: ") +
                    failure.text);
    }
    fail(DialError::General, "tls: handshake failed: " + reason);
  }

  void verified() {
    const auto& pins = client_.settings().pins;
    if (!pins.empty()) {
      auto hash = chainHash(ssl_.get());
      bool match = false;
      for (const auto& p : pins) match = match || p == hash;
      if (!match)
        return reject("tlsSettings: pinnedPeerCertificateChainSha256: pin mismatch: the server's chain matches no pin");
    }
    timer_.cancel();
    DialResult r;
    r.stream = std::make_unique<TlsStream>(runtime_.loop, std::move(tcp_), std::move(ssl_));
    finish(std::move(r));
  }

  // A failed check is worth a line even when dials are not logged.
  void reject(const std::string& why) {
    client_.logRejection(runtime_, format("%s: streamSettings: %s", client_.place(), why));
    fail(DialError::General, "tls: " + why);
  }

  void fail(DialError kind, std::string message) {
    timer_.cancel();
    tcp_.reset();
    DialResult r;
    r.failure = {kind, std::move(message)};
    finish(std::move(r));
  }

  void finish(DialResult r) {
    auto done = std::move(done_);
    done(std::move(r));  // may destroy this
  }

  Runtime& runtime_;
  TlsClient& client_;
  std::unique_ptr<Stream> tcp_;
  Ssl ssl_;
  std::string name_;
  DialCallback done_;
  Timer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ALPN's wire form: each name behind its length byte.
std::string alpnWire(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    out += static_cast<char>(n.size());
    out += n;
  }
  return out;
}

}  // namespace

Result<TlsSettings> parseTlsSettings(const Json& streamSettings) {
  auto object = objectMember(streamSettings, "tlsSettings");
  if (!object) return object.error();
  auto fail = [](const Error& e) { return within("tlsSettings", e); };
  if (auto s = onlyKnownMembers(*object, kKnownMembers); !s) return fail(s.error());
  TlsSettings out;
  auto name = textMember(*object, "serverName", false);
  if (!name) return fail(name.error());
  out.serverName = *name;
  auto alpn = textListMember(*object, "alpn");
  if (!alpn) return fail(alpn.error());
  for (const auto& a : *alpn)
    if (a.empty() || a.size() > 255) return fail(Error{"alpn: each name must be 1 to 255 bytes"});
  out.alpn = *alpn;
  auto insecure = flagMember(*object, "allowInsecure", false);
  if (!insecure) return fail(insecure.error());
  out.allowInsecure = *insecure;
  auto pins = textListMember(*object, "pinnedPeerCertificateChainSha256");
  if (!pins) return fail(pins.error());
  for (const auto& p : *pins) {
    wireguard::Key hash{};
    if (!wireguard::decodeKey(p, hash))
      return fail(Error{"pinnedPeerCertificateChainSha256: each must be the base64 of a SHA-256 hash"});
    out.pins.push_back(hash);
  }
  auto fingerprint = textMember(*object, "fingerprint", false);
  if (!fingerprint) return fail(fingerprint.error());
  return out;
}

TlsClient::TlsClient(TlsSettings settings, std::string place) : settings_(std::move(settings)), place_(std::move(place)) {}

TlsClient::~TlsClient() { SSL_CTX_free(context_); }

void TlsClient::logRejection(Runtime& runtime, const std::string& line) {
  if (line == lastRejection_) return;
  lastRejection_ = line;
  runtime.log(line);
}

Result<SSL_CTX*> TlsClient::context() {
  if (context_) return context_;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return errorf("tls: %s", openSslReason());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_ENABLE_KTLS);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // Several records per read from the socket, not a header and a body each.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadAhead);
  std::string alpn = alpnWire(settings_.alpn);
  if (!alpn.empty())
    SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(alpn.data()), static_cast<unsigned>(alpn.size()));
  if (!settings_.allowInsecure) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    auto store = tls13::loadTrustStore();
    if (!store) {
      SSL_CTX_free(ctx);
      return store.error();
    }
    SSL_CTX_set1_cert_store(ctx, store->get());
  }
  ERR_clear_error();
  context_ = ctx;
  return context_;
}

std::unique_ptr<Dial> TlsClient::open(Runtime& runtime, std::unique_ptr<Stream> tcp, const std::string& host,
                                      DialCallback done) {
  auto ctx = context();
  std::string name = settings_.serverName.empty() ? host : settings_.serverName;
  Ssl ssl(ctx ? SSL_new(*ctx) : nullptr, SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), tcp->kernelSocket()) != 1)
    return failedDial(runtime.loop, {DialError::General, ctx ? "tls: " + openSslReason() : ctx.error().message},
                      std::move(done));
  if (!IpAddress::parse(name).has_value()) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  if (!settings_.allowInsecure) tls13::expectName(SSL_get0_param(ssl.get()), name);
  return std::make_unique<TlsHandshake>(runtime, *this, std::move(tcp), std::move(ssl), name, std::move(done));
}

}  // namespace tvpn::proxy
