// The handshake against a server written by hand: what it refuses, with
// which words and alert, and the second hello a retry makes.
#include <gtest/gtest.h>

#include <functional>

#include "proxy/tls13/client_handshake.h"
#include "tests/unit/tls13/scripted_server.h"

namespace tvpn::proxy::tls13 {
namespace {

using testing::ScriptedServer;
using testing::ServerHelloParts;
using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes handshakeMessage(uint8_t type, const Bytes& body) {
  Bytes m = {type, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
  return m + body;
}

// An EncryptedExtensions that chose `alpn`.
Bytes encryptedExtensions(const std::string& alpn) {
  Bytes ext;
  WireWriter w(ext);
  auto all = w.open(2);
  w.u16(kExtAlpn);
  auto e = w.open(2);
  auto list = w.open(2);
  auto name = w.open(1);
  w.bytes(alpn);
  w.close(name);
  w.close(list);
  w.close(e);
  w.close(all);
  return handshakeMessage(8, ext);
}

struct Outcome {
  std::string error;
  Bytes output;  // what the client sent after its first hello
};

// Our client's hello goes to `server`, whose answer goes back in one piece.
Outcome run(const std::function<Bytes(ScriptedServer&)>& server) {
  ClientConfig config;
  config.serverName = "script.test";
  config.alpn = {"h2"};
  ClientHandshake tls(config);
  EXPECT_TRUE(tls.start());
  ScriptedServer peer;
  auto hello = tls.output();
  EXPECT_TRUE(peer.readHello(hello));
  tls.sent(hello.size());
  Bytes answer = server(peer);
  auto space = tls.inputSpace();
  std::copy(answer.begin(), answer.end(), space.begin());
  tls.received(answer.size());
  auto s = tls.advance();
  auto out = tls.output();
  return {s ? "" : s.error().message, Bytes(out.begin(), out.end())};
}

// A ServerHello with our own share, the handshake keys, then `after`
// sealed in one record.
std::function<Bytes(ScriptedServer&)> afterKeys(Bytes after) {
  return [after](ScriptedServer& s) {
    Bytes hello = s.serverHello({});
    EXPECT_TRUE(s.keys(hello));
    return ScriptedServer::plain(ContentType::Handshake, hello) + s.seal(ContentType::Handshake, after);
  };
}

TEST(ClientHandshake, RefusesWhatAServerMustNotSendNamingIt) {
  auto hello = [](ServerHelloParts p) {
    return [p](ScriptedServer& s) { return ScriptedServer::plain(ContentType::Handshake, s.serverHello(p)); };
  };
  auto plain = [](ContentType type, Bytes content) {
    return [type, content](ScriptedServer&) { return ScriptedServer::plain(type, content); };
  };
  ServerHelloParts otherSuite, noEcho, tls12, unknownExtension, otherGroup, zeroShare;
  otherSuite.suite = 0x1304;
  noEcho.echoSessionId = false;
  tls12.version = 0;
  unknownExtension.extraExtensions = {0x00, 0x17, 0x00, 0x00};
  otherGroup.shareGroup = kSecp256r1;
  otherGroup.share = Bytes(65, 4);
  zeroShare.share = Bytes(32, 0);
  Bytes http = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '0'};
  struct Case {
    const char* name;
    std::function<Bytes(ScriptedServer&)> server;
    std::string error;
    uint8_t alert;  // the last byte we send; 0: none (the server's alert)
  } cases[] = {
      {"a suite we did not offer", hello(otherSuite), "the server picked cipher suite 0x1304 that we did not offer", 47},
      {"no echo of our session id", hello(noEcho), "the server's hello does not echo our session id", 47},
      {"no TLS 1.3", hello(tls12), "the server does not speak TLS 1.3", 70},
      {"an extension not offered", hello(unknownExtension), "the server's hello has extension 23 that we did not offer", 110},
      {"a share for a group not shared", hello(otherGroup), "the server's key share is for a group we did not share", 47},
      {"a share of zeros", hello(zeroShare), "the server's key share is not valid", 47},
      {"a retry for the group we shared", [](ScriptedServer& s) { return ScriptedServer::plain(ContentType::Handshake, s.retryRequest(kX25519)); },
       "the server's retry asks for group 29, which we cannot use", 47},
      {"a retry that changes nothing", [](ScriptedServer& s) { return ScriptedServer::plain(ContentType::Handshake, s.retryRequest(0)); },
       "the server's retry changes nothing", 47},
      {"a second retry",
       [](ScriptedServer& s) {
         return ScriptedServer::plain(ContentType::Handshake, s.retryRequest(kSecp256r1)) +
                ScriptedServer::plain(ContentType::Handshake, s.retryRequest(kSecp384r1));
       },
       "the server asked for a second retry", 10},
      {"data before its hello", plain(ContentType::ApplicationData, {1, 2, 3}), "the server sent data before its hello", 10},
      {"an alert", plain(ContentType::Alert, {2, 40}), "the server sent alert 40 (handshake_failure)", 0},
      {"no TLS at all", [http](ScriptedServer&) { return http; }, "the server does not speak TLS", 50},
      {"an ALPN not offered", afterKeys(encryptedExtensions("http/1.1")),
       "the server chose ALPN \"http/1.1\" that we did not offer", 0},
      {"a Certificate first", afterKeys(handshakeMessage(11, {0, 0, 0, 0})),
       "the server sent handshake message 11 where EncryptedExtensions belongs", 0},
      {"a certificate that does not parse", afterKeys(encryptedExtensions("h2") + handshakeMessage(11, {0, 0, 0, 7, 0, 0, 2, 0x30, 0x00, 0, 0})),
       "certificate 1 of the server's chain does not parse", 0},
      {"no certificate", afterKeys(encryptedExtensions("h2") + handshakeMessage(11, {0, 0, 0, 0})),
       "the server sent no certificate", 0},
      {"a record that fails",
       [](ScriptedServer& s) {
         Bytes hello = s.serverHello({});
         EXPECT_TRUE(s.keys(hello));
         Bytes sealed = s.seal(ContentType::Handshake, encryptedExtensions("h2"));
         sealed[7] ^= 1;
         return ScriptedServer::plain(ContentType::Handshake, hello) + sealed;
       },
       "a record failed authentication", 0},
      {"a hello that spans the key change",
       [](ScriptedServer& s) {
         Bytes hello = s.serverHello({});
         return ScriptedServer::plain(ContentType::Handshake, hello + Bytes{8, 0});
       },
       "a handshake message spans a key change", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = run(c.server);
    EXPECT_EQ(out.error, c.error);
    // Before keys the alert is plain and its last byte names it; after,
    // it is sealed and only its presence shows.
    if (c.alert) {
      ASSERT_FALSE(out.output.empty());
      EXPECT_EQ(out.output.back(), c.alert);
    }
  }
}

TEST(ClientHandshake, RetriesWithTheGroupAskedForAndEchoesTheCookie) {
  ClientConfig config;
  config.serverName = "script.test";
  ClientHandshake tls(config);
  ASSERT_TRUE(tls.start());
  ScriptedServer peer;
  auto first = tls.output();
  ASSERT_TRUE(peer.readHello(first));
  auto firstOffer = readOffer(first.subspan(kHeaderSize));
  ASSERT_TRUE(firstOffer);
  tls.sent(first.size());
  Bytes retry = ScriptedServer::plain(ContentType::Handshake, peer.retryRequest(kSecp384r1, {9, 8, 7}));
  auto space = tls.inputSpace();
  std::copy(retry.begin(), retry.end(), space.begin());
  tls.received(retry.size());
  ASSERT_TRUE(tls.advance());
  // A compatibility ChangeCipherSpec, then the second hello.
  auto out = tls.output();
  ASSERT_GT(out.size(), 6u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{20, 3, 3, 0, 1, 1}));
  auto second = out.subspan(6 + kHeaderSize);
  auto offer = readOffer(second);
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_EQ(offer->keyShareGroups, (std::vector<uint16_t>{kSecp384r1}));
  EXPECT_EQ(offer->suites, firstOffer->suites);
  EXPECT_EQ(offer->groups, firstOffer->groups);
  // The cookie extension, echoed as it came.
  Bytes cookie = {0x00, 0x2c, 0x00, 0x05, 0x00, 0x03, 9, 8, 7};
  EXPECT_NE(std::search(second.begin(), second.end(), cookie.begin(), cookie.end()), second.end());
}

}  // namespace
}  // namespace tvpn::proxy::tls13
