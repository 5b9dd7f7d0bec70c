// The stream layer against OpenSSL's server over a socket pair: after a
// record read record-exact, the hand-over gives back the socket and exactly
// the bytes the server sent past that record, though they came in the same
// read; what we write on the handed-over socket reaches the server raw.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "proxy/core/socket_stream.h"
#include "proxy/loop/loop.h"
#include "proxy/tls13/tls13_stream.h"

namespace tvpn::proxy::tls13 {
namespace {

const std::string kRecord = "the last record before the switch";
const std::string kRaw = "raw bytes past it\x16\x03\x03\x00\x05whole";

// A P-256 key and a self-signed certificate for it.
std::pair<EVP_PKEY*, X509*> selfSigned() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("local.test"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_sign(cert, key, EVP_sha256());
  return {key, cert};
}

// The server: the handshake, one record, then raw bytes on the socket; then
// it reads raw what the client sends after the hand-over.
std::string serve(int fd, std::promise<void>& sent) {
  auto [key, cert] = selfSigned();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string got;
  if (SSL_accept(ssl) == 1 && SSL_write(ssl, kRecord.data(), int(kRecord.size())) == int(kRecord.size()) &&
      ::write(fd, kRaw.data(), kRaw.size()) == ssize_t(kRaw.size())) {
    sent.set_value();
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  } else {
    sent.set_value();
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
  ::close(fd);
  return got;
}

TEST(Tls13Stream, HandsOverTheSocketAndExactlyTheBytesPastTheLastRecord) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::promise<void> sent;
  auto server = std::async(std::launch::async, [&] { return serve(sv[1], sent); });

  auto loop = Loop::create().value();
  ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
  ClientConfig config;
  config.serverName = "local.test";
  int checked = 0;
  config.certificateCheck = [&](const ServerChain& chain, const std::string& name) {
    ++checked;
    EXPECT_EQ(chain.der.size(), 1u);
    EXPECT_EQ(name, "local.test");
    return CertificateAnswer{CertificateVerdict::NotOurServer, {}};
  };
  std::unique_ptr<Tls13Stream> stream;
  std::string failure = "no callback";
  auto dial = openTls13(*loop, std::make_unique<SocketStream>(*loop, Fd(sv[0])), config, [&](Tls13Opened r) {
    failure = r.failure.message;
    stream = std::move(r.stream);
    loop->stop();
  });
  loop->run();
  ASSERT_TRUE(stream) << failure;
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(stream->session().verdict, CertificateVerdict::NotOurServer);

  // Everything is on the socket before the first read takes it all at once.
  sent.get_future().wait();
  stream->setRecordExact(true);
  std::string got;
  char buf[4096];
  for (int i = 0; i < 100 && got.size() < kRecord.size(); ++i) {
    ssize_t n = stream->read(buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n));
    else ASSERT_EQ(n, -EAGAIN);
  }
  EXPECT_EQ(got, kRecord);

  HandOver h = stream->handOver();
  EXPECT_EQ(h.unsent, "");
  EXPECT_EQ(h.plaintext, "");
  EXPECT_EQ(h.received, kRaw);
  ASSERT_TRUE(h.below);
  EXPECT_EQ(h.below->write("raw back", 8), 8);
  h.below->shutdownWrite();
  EXPECT_EQ(server.get(), "raw back");
}

}  // namespace
}  // namespace tvpn::proxy::tls13
