#pragma once
// The server side of a TLS 1.3 handshake written by hand, for tests and
// the fuzz target that send our client what no sound server would: it
// reads the client's hello, answers with a ServerHello of the caller's
// making (an X25519 share of its own by default), and seals whatever
// handshake bytes come next under the server's handshake key.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "proxy/tls13/hello_shape.h"
#include "proxy/tls13/key_schedule.h"
#include "proxy/tls13/record.h"
#include "proxy/tls13/wire.h"

namespace tvpn::proxy::tls13::testing {

struct ServerHelloParts {
  std::vector<uint8_t> random = std::vector<uint8_t>(32, 7);
  bool echoSessionId = true;
  uint16_t suite = kAes128GcmSha256;
  uint16_t version = 0x0304;  // in supported_versions; 0: none
  // key_share: the group and its bytes; empty bytes: our own X25519 share.
  uint16_t shareGroup = kX25519;
  std::vector<uint8_t> share;
  bool withShare = true;
  std::vector<uint8_t> extraExtensions;  // appended as they are
};

class ScriptedServer {
 public:
  ScriptedServer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), EVP_PKEY_free) {}

  // The client's first flight: plaintext handshake records holding its hello.
  bool readHello(std::span<const uint8_t> flight) {
    hello_.clear();
    for (size_t at = 0; at + kHeaderSize <= flight.size();) {
      size_t n = size_t(flight[at + 3]) << 8 | flight[at + 4];
      if (flight[at] == uint8_t(ContentType::Handshake))
        hello_.insert(hello_.end(), flight.begin() + long(at + kHeaderSize), flight.begin() + long(at + kHeaderSize + n));
      at += kHeaderSize + n;
    }
    auto offer = readOffer(hello_);
    if (!offer) return false;
    sessionId_.assign(hello_.begin() + long(offer->sessionIdOffset), hello_.begin() + long(offer->sessionIdOffset + 32));
    for (const auto& k : offer->keyShares)
      if (k.group == kX25519 && k.exchange.size() == 32) clientShare_ = k.exchange;
    return !clientShare_.empty();
  }

  std::vector<uint8_t> serverHello(const ServerHelloParts& p) {
    std::vector<uint8_t> msg;
    WireWriter w(msg);
    w.u8(2);
    auto body = w.open(3);
    w.u16(0x0303);
    w.bytes(p.random);
    auto echo = w.open(1);
    if (p.echoSessionId) w.bytes(sessionId_);
    w.close(echo);
    w.u16(p.suite);
    w.u8(0);
    auto extensions = w.open(2);
    if (p.version) {
      w.u16(kExtSupportedVersions);
      w.u16(2);
      w.u16(p.version);
    }
    if (p.withShare) {
      w.u16(kExtKeyShare);
      auto ext = w.open(2);
      w.u16(p.shareGroup);
      auto bytes = w.open(2);
      w.bytes(p.share.empty() ? ownShare() : p.share);
      w.close(bytes);
      w.close(ext);
    }
    w.bytes(p.extraExtensions);
    w.close(extensions);
    w.close(body);
    return msg;
  }

  // A HelloRetryRequest for `group` (0: no key_share), with `cookie`.
  std::vector<uint8_t> retryRequest(uint16_t group, std::vector<uint8_t> cookie = {}) {
    ServerHelloParts p;
    Secret hrr = hashOf(EVP_sha256(), std::span(reinterpret_cast<const uint8_t*>("HelloRetryRequest"), 17));
    p.random.assign(hrr.bytes.begin(), hrr.bytes.begin() + 32);
    p.withShare = false;
    WireWriter w(p.extraExtensions);
    if (group) {
      w.u16(kExtKeyShare);
      w.u16(2);
      w.u16(group);
    }
    if (!cookie.empty()) {
      w.u16(kExtCookie);
      w.u16(uint16_t(cookie.size() + 2));
      w.u16(uint16_t(cookie.size()));
      w.bytes(cookie);
    }
    return serverHello(p);
  }

  // After a ServerHello with our own X25519 share for `suite`: the
  // handshake keys, so that seal() protects what follows.
  bool keys(std::span<const uint8_t> serverHelloMsg, uint16_t suite = kAes128GcmSha256) {
    suite_ = findSuite(suite);
    std::vector<uint8_t> transcript = hello_;
    transcript.insert(transcript.end(), serverHelloMsg.begin(), serverHelloMsg.end());
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, clientShare_.data(), clientShare_.size()),
              EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    uint8_t shared[32];
    size_t n = sizeof shared;
    if (!suite_ || !peer || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared, &n) != 1)
      return false;
    KeySchedule ks(*suite_);
    ks.handshake({shared, n}, hashOf(suite_->hash(), transcript));
    return writer_.setKey(*suite_, ks.serverHandshake());
  }

  static std::vector<uint8_t> plain(ContentType type, std::span<const uint8_t> content) {
    std::vector<uint8_t> out(kHeaderSize + content.size());
    writeHeader(out.data(), type, content.size());
    std::copy(content.begin(), content.end(), out.begin() + kHeaderSize);
    return out;
  }

  std::vector<uint8_t> seal(ContentType type, std::span<const uint8_t> content, size_t padding = 0) {
    std::vector<uint8_t> out(RecordCipher::sealedSize(content.size(), padding));
    out.resize(writer_.seal(content, type, padding, out.data()));
    return out;
  }

 private:
  using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

  std::vector<uint8_t> ownShare() const {
    std::vector<uint8_t> pub(32);
    size_t n = pub.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pub.data(), &n);
    return pub;
  }

  Pkey key_;
  std::vector<uint8_t> hello_, sessionId_, clientShare_;
  const Suite* suite_ = nullptr;
  RecordCipher writer_;
};

}  // namespace tvpn::proxy::tls13::testing
