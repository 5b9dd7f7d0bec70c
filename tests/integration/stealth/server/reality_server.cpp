// The REALITY test server: a stand-in for a deployed server, written from
// the protocol's public description, for our client's tests.
//
//   reality_server keys
//       prints a fresh X25519 key pair: "private KEY" and "public KEY"
//       (base64url, as "publicKey" takes it)
//   reality_server serve --listen ADDR:PORT --private-key KEY --id UUID
//                        --server-name NAME... --short-id HEX...
//                        --fallback ADDR:PORT [--max-time-diff S] [--clock-skew S]
//       For each connection it reads the ClientHello and checks the client's
//       proof (server name, key share, session id, short id, time stamp
//       within S seconds of its clock moved by --clock-skew). A client that
//       proves itself gets TLS 1.3 from OpenSSL with a certificate carrying
//       the server's proof, then VLESS; any other connection goes on, byte
//       for byte from its first, to the real site at --fallback.
//   reality_server tls --listen ADDR:PORT --cert FILE --key FILE --id UUID
//       Ordinary TLS (OpenSSL, the certificate given) then the same VLESS:
//       the comparison for the benchmark.
//
// One line on stderr per connection says which way it went and why.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "proxy/outbound/vnext.h"
#include "proxy/tls13/reality_auth.h"
#include "proxy/tls13/reality_settings.h"
#include "proxy/wireguard/crypto.h"
#include "tests/integration/stealth/server/proof_certificate.h"
#include "tests/integration/stealth/server/server_tls.h"
#include "tests/integration/stealth/server/vless_service.h"
#include "tests/support/client_hello.h"

namespace tvpn::stealth {
namespace {

using proxy::tls13::RealityKey;

struct Options {
  std::string mode, listen, fallback, cert, key;
  RealityKey privateKey{};
  UserId id{};
  std::vector<std::string> serverNames;
  std::vector<std::array<uint8_t, 8>> shortIds;
  long maxTimeDiff = 0, clockSkew = 0;
};

std::mutex logLock;
void logLine(const std::string& line) {
  std::lock_guard lock(logLock);
  std::fprintf(stderr, "reality_server: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string base64url(const RealityKey& key) {
  std::string text = base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  text.erase(text.find('='));
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

bool parseEndpoint(const std::string& text, sockaddr_storage& out, socklen_t& len) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  int port = std::atoi(text.c_str() + colon + 1);
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(port));
    len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(port));
    len = sizeof *v6;
    return true;
  }
  return false;
}

bool shortIdFromHex(const std::string& hex, std::array<uint8_t, 8>& out) {
  if (hex.size() > 16 || hex.size() % 2) return false;
  out = {};
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) return false;
    out[i / 2] = uint8_t(v);
  }
  return true;
}

// The bytes in both directions until both have ended.
void splice(int a, int b) {
  bool open[2] = {true, true};
  char buf[65536];
  while (open[0] || open[1]) {
    pollfd fds[2] = {{a, short(open[0] ? POLLIN : 0), 0}, {b, short(open[1] ? POLLIN : 0), 0}};
    if (poll(fds, 2, 60000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !fds[i].revents) continue;
      ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(fds[1 - i].fd, buf, size_t(n))) {
        open[i] = false;
        shutdown(fds[1 - i].fd, SHUT_WR);
      }
    }
  }
}

// The real site gets the connection as it came.
void handToRealSite(const Options& o, int client, const std::string& already, const std::string& why) {
  logLine("to the real site: " + why);
  sockaddr_storage to;
  socklen_t len;
  if (!parseEndpoint(o.fallback, to, len)) return;
  int site = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (site >= 0 && connect(site, reinterpret_cast<sockaddr*>(&to), len) == 0 &&
      sendAll(site, already.data(), already.size()))
    splice(client, site);
  if (site >= 0) close(site);
}

// The browser shapes offer no ed25519, which the proof certificate signs
// its CertificateVerify with; deployed servers sign with it regardless and
// clients check against what they support. OpenSSL's server picks only
// what was offered, so after the transcript has taken the hello as sent,
// its parsed list gets ed25519 in place of the last scheme.
int offerEd25519(SSL* ssl, int* alert, void*) {
  const unsigned char* data = nullptr;
  size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, 13, &data, &len) != 1 || len < 4) return SSL_CLIENT_HELLO_SUCCESS;
  for (size_t i = 2; i + 1 < len; i += 2)
    if (data[i] == 0x08 && data[i + 1] == 0x07) return SSL_CLIENT_HELLO_SUCCESS;
  auto* last = const_cast<unsigned char*>(data + len - 2);
  last[0] = 0x08;
  last[1] = 0x07;
  (void)alert;
  return SSL_CLIENT_HELLO_SUCCESS;
}

SSL_CTX* realityContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_client_hello_cb(ctx, offerEd25519, nullptr);
  return ctx;
}

// Checks the client's proof; the auth key, or why the client is not ours.
Result<RealityKey> authenticate(const Options& o, const testing::ClientHello& hello) {
  if (std::find(o.serverNames.begin(), o.serverNames.end(), hello.serverName) == o.serverNames.end())
    return Error{"server name not served"};
  auto share = std::find_if(hello.keyShares.begin(), hello.keyShares.end(),
                            [](const auto& s) { return s.group == 0x001d && s.key.size() == 32; });
  if (share == hello.keyShares.end()) return Error{"no x25519 key share"};
  RealityKey peer;
  std::memcpy(peer.data(), share->key.data(), 32);
  auto message = std::span(reinterpret_cast<const uint8_t*>(hello.message.data()), hello.message.size());
  auto key = proxy::tls13::realityAuthKey(o.privateKey, peer, message);
  if (!key) return Error{"no auth key"};
  auto identity = proxy::tls13::openRealitySessionId(*key, message);
  if (!identity) return Error{"the session id does not open"};
  if (std::find(o.shortIds.begin(), o.shortIds.end(), identity->shortId) == o.shortIds.end())
    return Error{"unknown short id"};
  long now = long(std::time(nullptr)) + o.clockSkew;
  if (o.maxTimeDiff > 0 && std::labs(now - long(identity->unixTime)) > o.maxTimeDiff)
    return Error{"stale time stamp"};
  return *key;
}

void serveReality(const Options& o, SSL_CTX* ctx, int fd) {
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string raw;
  char buf[16384];
  for (;;) {
    auto length = testing::clientHelloRecordsLength(raw);
    if (!length) return handToRealSite(o, fd, raw, length.error().message);
    if (*length > 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return logLine("the client left before its hello");
    raw.append(buf, size_t(n));
  }
  auto hello = testing::readClientHello(raw);
  if (!hello) return handToRealSite(o, fd, raw, hello.error().message);
  auto key = authenticate(o, *hello);
  if (!key) return handToRealSite(o, fd, raw, key.error().message);
  auto cert = makeProofCertificate(*key, hello->serverName);
  SSL* ssl = cert ? SSL_new(ctx) : nullptr;
  if (!ssl || SSL_use_certificate_ASN1(ssl, cert->der.data(), int(cert->der.size())) != 1 ||
      SSL_use_PrivateKey(ssl, cert->key.get()) != 1) {
    SSL_free(ssl);
    return logLine("cannot set up TLS");
  }
  ServerTls tls(fd, ssl);
  if (auto s = tls.handshake(std::move(raw)); !s) return logLine("proved, then " + s.error().message);
  limit = {0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  serveVless(tls, o.id, [](const std::string& line) { logLine("proved: " + line); });
}

void servePlainTls(const Options& o, SSL_CTX* ctx, int fd) {
  ServerTls tls(fd, SSL_new(ctx));
  if (auto s = tls.handshake(""); !s) return logLine(s.error().message);
  serveVless(tls, o.id, [](const std::string& line) { logLine("tls: " + line); });
}

int listenOn(const std::string& endpoint) {
  sockaddr_storage at;
  socklen_t len;
  if (!parseEndpoint(endpoint, at, len)) return -1;
  int fd = socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0 || listen(fd, 128) != 0) return -1;
  return fd;
}

int usage(const char* why) {
  std::fprintf(stderr, "reality_server: %s\nusage: reality_server keys | serve OPTIONS | tls OPTIONS\n", why);
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage("no mode");
  Options o;
  o.mode = argv[1];
  if (o.mode == "keys") {
    RealityKey priv, pub;
    if (!wireguard::generatePrivateKey(priv) || !wireguard::publicKey(priv, pub)) return usage("no key");
    std::printf("private %s\npublic %s\n", base64url(priv).c_str(), base64url(pub).c_str());
    return 0;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    std::array<uint8_t, 8> shortId;
    if (name == "--listen") o.listen = value;
    else if (name == "--fallback") o.fallback = value;
    else if (name == "--cert") o.cert = value;
    else if (name == "--key") o.key = value;
    else if (name == "--server-name") o.serverNames.push_back(value);
    else if (name == "--max-time-diff") o.maxTimeDiff = std::atol(value.c_str());
    else if (name == "--clock-skew") o.clockSkew = std::atol(value.c_str());
    else if (name == "--private-key") {
      if (!proxy::tls13::decodeRealityKey(value, o.privateKey)) return usage("--private-key: not a key");
    } else if (name == "--short-id") {
      if (!shortIdFromHex(value, shortId)) return usage("--short-id: not a short id");
      o.shortIds.push_back(shortId);
    } else if (name == "--id") {
      auto id = proxy::parseUuid(value);
      if (!id) return usage("--id: not a UUID");
      std::copy(id->begin(), id->end(), o.id.begin());
    } else {
      return usage(("unknown option " + name).c_str());
    }
  }
  int listener = listenOn(o.listen);
  if (listener < 0) return usage("--listen: cannot listen there");
  SSL_CTX* ctx = nullptr;
  if (o.mode == "serve") {
    ctx = realityContext();
  } else if (o.mode == "tls") {
    ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1)
      return usage("--cert/--key: cannot load them");
  } else {
    return usage("unknown mode");
  }
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([&o, ctx, fd] {
      if (o.mode == "serve") serveReality(o, ctx, fd);
      else servePlainTls(o, ctx, fd);
      close(fd);
    }).detach();
  }
}

}  // namespace
}  // namespace tvpn::stealth

int main(int argc, char** argv) { return tvpn::stealth::run(argc, argv); }
