// Our TLS 1.3 client as plain TLS against independent servers, openssl
// s_server and nginx, in a network namespace of the test's own, with the
// testbed's test CA: every suite, a retry for another group, the server's
// key update answered and ours sent before the record limit, large
// transfers both ways, a client certificate asked for and not given, and
// certificates refused with a message that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>

#include "proxy/core/socket_stream.h"
#include "proxy/loop/loop.h"
#include "proxy/tls13/shapes/fingerprint.h"
#include "proxy/tls13/tls13_stream.h"
#include "tests/integration/net/netns.h"

namespace tvpn::proxy::tls13 {
namespace {

using testing::EnterNs;
using testing::must;
using testing::NetNs;
using testing::Peer;

constexpr int kPort = 4433;

struct Outcome {
  std::string failure;  // empty: the exchange completed
  Session session;
  std::string received;
};

// One connection: the handshake, then `request` written and everything
// read to the end, or to `expect` bytes. `opened` runs once the handshake
// is done; the request waits until `writeAfter` bytes came.
struct Talk {
  size_t expect = 0;
  std::function<void()> opened;
  size_t writeAfter = 0;
};
Outcome talk(const ClientConfig& config, const std::string& request, Talk how = {}) {
  auto loop = Loop::create().value();
  Outcome out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(kPort));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    out.failure = "connect failed";
    return out;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::unique_ptr<Tls13Stream> stream;
  size_t written = 0;
  auto done = [&](std::string failure) {
    if (out.failure.empty()) out.failure = std::move(failure);
    loop->stop();
  };
  auto dial = openTls13(*loop, std::make_unique<SocketStream>(*loop, Fd(fd)), config, [&](Tls13Opened r) {
    if (!r.ok()) return done(r.failure.message);
    stream = std::move(r.stream);
    out.session = stream->session();
    stream->setReadyHandler([&](bool readable, bool writable, bool failed) {
      auto mayWrite = [&] {
        return written < request.size() && out.received.size() >= how.writeAfter;
      };
      while (writable && mayWrite()) {
        ssize_t n = stream->write(request.data() + written, request.size() - written);
        if (n == -EAGAIN) break;
        if (n < 0) return done("write: " + stream->brokenReason());
        written += size_t(n);
      }
      char buf[64 * 1024];
      while (readable || failed) {
        ssize_t n = stream->read(buf, sizeof buf);
        if (n == -EAGAIN) break;
        if (n == 0) return done("");
        if (n < 0) return done("read: " + stream->brokenReason());
        out.received.append(buf, size_t(n));
        if (how.expect && out.received.size() >= how.expect && written == request.size()) return done("");
      }
      if (how.expect && out.received.size() >= how.expect && written == request.size()) return done("");
      stream->setInterest(true, mayWrite());
    });
    stream->setInterest(true, true);
    if (how.opened) how.opened();
  });
  auto limit = loop->after(std::chrono::seconds(60), [&] { done("no end in 60 s"); });
  loop->run();
  return out;
}

std::string sha256(std::string_view data) {
  uint8_t digest[32];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

class Tls13Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tls13-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The testbed's CA and a P-256 certificate for check.test and the
    // loopback addresses; an RSA and an Ed25519 one beside it.
    must({"bash", "-c", "source \"$0\" && TB_DIR=\"$1\" TB_SVC_V4=127.0.0.1 TB_SVC_V6=::1 && tb_ca",
          std::string(TVPN_SOURCE_DIR) + "/testbed/testbed.sh", dir_});
    for (std::string key : {"rsa:2048 -nodes -keyout rsa.key", "ed25519 -nodes -keyout ed25519.key"}) {
      std::string name = key.substr(key.rfind(' ') + 1, key.rfind('.') - key.rfind(' ') - 1);
      must({"bash", "-c",
            "cd \"$0\" && openssl req -newkey " + key + " -out " + name + ".csr -subj /CN=check.test 2>/dev/null && "
            "openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out " +
            name + ".crt 2>/dev/null",
            dir_});
    }
    std::mt19937 random(7);
    big_.resize(8 << 20);
    for (auto& c : big_) c = char(random());
    std::ofstream(dir_ + "/big", std::ios::binary) << big_;
    std::ofstream(dir_ + "/small") << "hello over tls 1.3\n";
  }
  static void TearDownTestSuite() { must({"rm", "-rf", dir_}); }

  void SetUp() override { inside_.emplace(ns_); }
  void TearDown() override { inside_.reset(); }

  // s_server serving the folder's files ("GET /name"), with `extra` options.
  std::unique_ptr<Peer> sServer(const std::string& extra, const std::string& cert = "server") {
    auto peer = std::make_unique<Peer>(std::vector<std::string>{
        "bash", "-c",
        "cd \"$0\" && exec openssl s_server -quiet -WWW -tls1_3 -accept 127.0.0.1:4433 -cert " + cert +
            ".crt -key " + cert + ".key " + extra,
        dir_});
    EXPECT_TRUE(testing::waitListening("127.0.0.1", kPort));
    return peer;
  }

  ClientConfig config(const std::string& name = "check.test") {
    ClientConfig c;
    c.serverName = name;
    c.trustStore = store(true);
    return c;
  }

  static TrustStore store(bool withTestCa) {
    if (withTestCa) ::setenv("TEMBRINVPN_CA_FILE", (dir_ + "/ca.crt").c_str(), 1);
    else ::unsetenv("TEMBRINVPN_CA_FILE");
    auto s = loadTrustStore();
    ::unsetenv("TEMBRINVPN_CA_FILE");
    return s ? *s : nullptr;
  }

  static std::string get(const std::string& path) { return "GET /" + path + " HTTP/1.0\r\n\r\n"; }
  static std::string body(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
  }

  static inline std::string dir_;
  static inline std::string big_;
  NetNs ns_;
  std::optional<EnterNs> inside_;
};

TEST_F(Tls13Peers, CompletesHandshakesWithEachSuiteGroupAndKey) {
  struct Case {
    const char* name;
    std::string options;
    std::string cert;
    uint16_t suite, group;
    bool retried;
  } cases[] = {
      {"AES-128-GCM, ECDSA", "-ciphersuites TLS_AES_128_GCM_SHA256", "server", kAes128GcmSha256, kX25519, false},
      {"AES-256-GCM, RSA-PSS", "-ciphersuites TLS_AES_256_GCM_SHA384", "rsa", kAes256GcmSha384, kX25519, false},
      {"ChaCha20-Poly1305", "-ciphersuites TLS_CHACHA20_POLY1305_SHA256", "server", kChacha20Poly1305Sha256, kX25519,
       false},
      {"Ed25519", "", "ed25519", kAes128GcmSha256, kX25519, false},
      {"a retry for P-256", "-groups P-256", "server", kAes128GcmSha256, kSecp256r1, true},
      {"a retry for P-384", "-groups P-384 -ciphersuites TLS_AES_256_GCM_SHA384", "rsa", kAes256GcmSha384, kSecp384r1, true},
      {"a client certificate asked for", "-verify 1", "server", kAes128GcmSha256, kX25519, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = sServer(c.options, c.cert);
    auto out = talk(config(), get("small"));
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(body(out.received), "hello over tls 1.3\n");
    EXPECT_EQ(out.session.suite, c.suite);
    EXPECT_EQ(out.session.group, c.group);
    EXPECT_EQ(out.session.retried, c.retried);
  }
}

TEST_F(Tls13Peers, NegotiatesAlpnAndChecksAnAddressAgainstTheCertificate) {
  auto server = sServer("-alpn h2");
  auto c = config("127.0.0.1");
  c.alpn = {"h2", "http/1.1"};
  auto out = talk(c, get("small"));
  ASSERT_EQ(out.failure, "");
  EXPECT_EQ(out.session.alpn, "h2");
  EXPECT_EQ(body(out.received), "hello over tls 1.3\n");
}

TEST_F(Tls13Peers, CarriesALargeDownloadIntact) {
  auto server = sServer("");
  auto out = talk(config(), get("big"));
  ASSERT_EQ(out.failure, "");
  std::string got = body(out.received);
  EXPECT_EQ(got.size(), big_.size());
  EXPECT_TRUE(sha256(got) == sha256(big_));
}

TEST_F(Tls13Peers, AnswersTheServersKeyUpdate) {
  // s_server sends what comes on its input, and a KeyUpdate that asks for
  // ours on a "K" line; what it reads goes to its output.
  std::string fifo = dir_ + "/input", output = dir_ + "/output";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int input = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  Peer server({"bash", "-c",
               "cd \"$0\" && exec openssl s_server -tls1_3 -accept 127.0.0.1:4433 -cert server.crt -key server.key "
               "<input >output 2>&1",
               dir_});
  ASSERT_TRUE(testing::waitListening("127.0.0.1", kPort));
  Talk how;
  how.writeAfter = how.expect = 6;
  // One line per read of its input: a command must come alone.
  how.opened = [&] {
    ASSERT_EQ(::write(input, "K\n", 2), 2);
    ::usleep(300000);
    ASSERT_EQ(::write(input, "after\n", 6), 6);
  };
  auto out = talk(config(), "ping\n", how);
  ASSERT_EQ(out.failure, "");
  EXPECT_EQ(out.received, "after\n");
  std::string seen;
  for (int i = 0; i < 100 && seen.find("ping") == std::string::npos; ++i, ::usleep(50000)) {
    std::ifstream f(output);
    seen.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_NE(seen.find("ping"), std::string::npos) << seen;
  ::close(input);
  ::unlink(fifo.c_str());
}

TEST_F(Tls13Peers, RefusesABadCertificateSayingWhy) {
  auto server = sServer("");
  struct Case {
    const char* name;
    ClientConfig config;
    std::string failure;
  } cases[] = {
      {"another name", config("other.test"),
       "tls: name mismatch: the server's certificate is not valid for \"other.test\""},
      {"another address", config("127.0.0.2"),
       "tls: name mismatch: the server's certificate is not valid for \"127.0.0.2\""},
      {"an untrusted CA", config(), "tls: untrusted chain: unable to get local issuer certificate (trusted: the system's "
                                    "store and TEMBRINVPN_CA_FILE)"},
  };
  cases[2].config.trustStore = store(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(talk(c.config, get("small")).failure, c.failure);
  }
}

TEST_F(Tls13Peers, EveryBrowserShapeCompletesAHandshake) {
  // Each fingerprint's hello, GREASE and all, with an RSA certificate, and
  // again when the server asks for P-384 in a retry.
  struct Case {
    const char* name;
    std::string options;
    uint16_t group;
  } cases[] = {{"first hello", "", kX25519}, {"a retry for P-384", "-groups P-384", kSecp384r1}};
  for (std::string_view fingerprint : shapes::fingerprintNames()) {
    auto shape = shapes::shapeForFingerprint(fingerprint);
    ASSERT_TRUE(shape);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fingerprint) + ", " + c.name);
      auto server = sServer(c.options, "rsa");
      auto config = this->config();
      config.shape = shape->get();
      auto out = talk(config, get("small"));
      ASSERT_EQ(out.failure, "");
      EXPECT_EQ(body(out.received), "hello over tls 1.3\n");
      EXPECT_EQ(out.session.group, c.group);
    }
  }
}

TEST_F(Tls13Peers, NginxTakesALargeUploadAcrossOurKeyUpdates) {
  std::string conf = dir_ + "/nginx.conf";
  // One process: the test's kill ends it all, and no worker outlives the
  // test holding what it inherited.
  std::ofstream(conf) << "daemon off; master_process off; user root; pid " << dir_ << "/nginx.pid;\n"
                      << "error_log " << dir_ << "/nginx.log;\nevents { worker_connections 16; }\n"
                      << "http { access_log off; client_body_temp_path " << dir_ << "/body; client_max_body_size 64m;\n"
                      << "  server { listen 127.0.0.1:4433 ssl; ssl_protocols TLSv1.3; ssl_certificate " << dir_
                      << "/server.crt; ssl_certificate_key " << dir_ << "/server.key;\n"
                      << "    location / { root " << dir_ << "; }\n"
                      << "    location /upload { proxy_pass http://127.0.0.1:4434; }\n  }\n"
                      << "  server { listen 127.0.0.1:4434; location / { return 200 \"got $content_length\"; } }\n}\n";
  Peer nginx({"nginx", "-e", dir_ + "/nginx.log", "-c", conf});
  ASSERT_TRUE(testing::waitListening("127.0.0.1", kPort));
  auto c = config();
  c.keyUpdateAfter = 64;
  std::string upload = "POST /upload HTTP/1.0\r\nContent-Length: " + std::to_string(big_.size()) + "\r\n\r\n" + big_;
  auto out = talk(c, upload);
  ASSERT_EQ(out.failure, "");
  EXPECT_EQ(body(out.received), "got " + std::to_string(big_.size()));
  auto download = talk(c, get("big"));
  ASSERT_EQ(download.failure, "");
  EXPECT_TRUE(sha256(body(download.received)) == sha256(big_)) << download.received.size() << " bytes";
}

}  // namespace
}  // namespace tvpn::proxy::tls13
