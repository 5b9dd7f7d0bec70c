// The client's flow (RFC 8446, 2 and 4):
//   start         ClientHello in plaintext records
//   ServerHello   or HelloRetryRequest: then a second ClientHello with a
//                 share for the group asked for and the cookie, once
//   (keys)        handshake secrets from the (EC)DHE secret; the server's
//                 records are protected from here on (a compatibility
//                 ChangeCipherSpec in between is dropped)
//   EncryptedExtensions, [CertificateRequest], Certificate,
//   CertificateVerify (the signature over the transcript), then the
//   certificate check, Finished (the server's, checked)
//   (keys)        application secrets; we send ChangeCipherSpec, an empty
//                 Certificate when one was asked for, and our Finished
//   established   application data; NewSessionTicket read and dropped;
//                 KeyUpdate answered; our key updated before the limit
// Every failure sends an alert when it can and leaves the connection spent.
#include "proxy/tls13/client_handshake.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/format.h"
#include "proxy/net/address.h"
#include "proxy/sniff/reader.h"
#include "proxy/tls13/key_schedule.h"
#include "proxy/tls13/record.h"
#include "proxy/tls13/wire.h"

namespace tvpn::proxy::tls13 {
namespace {

// Room for 64 KiB of reads ahead plus a whole record that straddles them.
constexpr size_t kInputSize = 64 * 1024 + kMaxRecord;
constexpr size_t kOutputSize = 4 * kMaxRecord;
// The largest handshake message we take (a long certificate chain).
constexpr size_t kMaxMessage = 128 * 1024;
constexpr size_t kMaxChain = 16;

// Alert descriptions (RFC 8446, 6).
enum Alert : uint8_t {
  kCloseNotify = 0,
  kUnexpectedMessage = 10,
  kBadRecordMac = 20,
  kRecordOverflow = 22,
  kHandshakeFailure = 40,
  kBadCertificate = 42,
  kIllegalParameter = 47,
  kDecodeError = 50,
  kDecryptError = 51,
  kProtocolVersion = 70,
  kInternalError = 80,
  kUserCanceled = 90,
  kMissingExtension = 109,
  kUnsupportedExtension = 110,
  kNoApplicationProtocol = 120,
};

const char* alertName(uint8_t a) {
  switch (a) {
    case 0: return "close_notify";
    case 10: return "unexpected_message";
    case 20: return "bad_record_mac";
    case 22: return "record_overflow";
    case 40: return "handshake_failure";
    case 42: return "bad_certificate";
    case 43: return "unsupported_certificate";
    case 44: return "certificate_revoked";
    case 45: return "certificate_expired";
    case 46: return "certificate_unknown";
    case 47: return "illegal_parameter";
    case 48: return "unknown_ca";
    case 49: return "access_denied";
    case 50: return "decode_error";
    case 51: return "decrypt_error";
    case 70: return "protocol_version";
    case 71: return "insufficient_security";
    case 80: return "internal_error";
    case 86: return "inappropriate_fallback";
    case 90: return "user_canceled";
    case 109: return "missing_extension";
    case 110: return "unsupported_extension";
    case 112: return "unrecognized_name";
    case 116: return "certificate_required";
    case 120: return "no_application_protocol";
    default: return "unknown";
  }
}

enum HandshakeType : uint8_t {
  kClientHello = 1,
  kServerHello = 2,
  kNewSessionTicket = 4,
  kEncryptedExtensions = 8,
  kCertificate = 11,
  kCertificateRequest = 13,
  kCertificateVerify = 15,
  kFinished = 20,
  kKeyUpdate = 24,
  kMessageHash = 254,
};

enum class Phase { Idle, ServerHello, EncryptedExtensions, Certificate, CertificateVerify, Finished, Established, Closed, Failed };

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string_view chars(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

const char* groupName(uint16_t group) {
  switch (group) {
    case kSecp256r1: return "P-256";
    case kSecp384r1: return "P-384";
    default: return nullptr;
  }
}

// A fresh key pair for a group we run, with its encoded public key.
std::optional<Pkey> makeShare(uint16_t group, std::vector<uint8_t>& exchange) {
  EVP_PKEY* key = group == kX25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")
                  : groupName(group)  ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName(group))
                                      : nullptr;
  if (!key) return std::nullopt;
  Pkey owned(key, EVP_PKEY_free);
  unsigned char* pub = nullptr;
  size_t n = EVP_PKEY_get1_encoded_public_key(key, &pub);
  if (n == 0) return std::nullopt;
  exchange.assign(pub, pub + n);
  OPENSSL_free(pub);
  return owned;
}

// The (EC)DHE secret of our key and the server's share; empty when the
// share is not a valid point or key of the group.
std::vector<uint8_t> agree(uint16_t group, EVP_PKEY* ours, std::span<const uint8_t> theirs) {
  Pkey peer(nullptr, EVP_PKEY_free);
  if (group == kX25519) {
    if (theirs.size() != 32) return {};
    peer.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, theirs.data(), theirs.size()));
  } else {
    size_t size = group == kSecp256r1 ? 65 : 97;
    if (theirs.size() != size || theirs[0] != 4) return {};
    // The point is checked to be on the curve as it is decoded.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                     EVP_PKEY_CTX_free);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(groupName(group)), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(theirs.data()), theirs.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (from && EVP_PKEY_fromdata_init(from.get()) == 1 && EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1)
      peer.reset(key);
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(ours, nullptr), EVP_PKEY_CTX_free);
  std::vector<uint8_t> out(66);
  size_t n = out.size();
  if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1)
    return {};
  out.resize(n);
  return out;
}

// Whether `scheme` may sign a CertificateVerify with `key`, and how.
struct Verifier {
  const EVP_MD* md = nullptr;
  bool pss = false;
};
std::optional<Verifier> verifierFor(uint16_t scheme, EVP_PKEY* key) {
  auto curve = [&](const char* name) {
    char group[32] = {};
    size_t n = 0;
    return EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &n) == 1 &&
           std::strcmp(group, name) == 0;
  };
  switch (scheme) {
    case kEcdsaSecp256r1Sha256: return curve("prime256v1") ? std::optional<Verifier>({EVP_sha256(), false}) : std::nullopt;
    case kEcdsaSecp384r1Sha384: return curve("secp384r1") ? std::optional<Verifier>({EVP_sha384(), false}) : std::nullopt;
    case kEcdsaSecp521r1Sha512: return curve("secp521r1") ? std::optional<Verifier>({EVP_sha512(), false}) : std::nullopt;
    case kEd25519: return EVP_PKEY_is_a(key, "ED25519") ? std::optional<Verifier>({nullptr, false}) : std::nullopt;
    case kRsaPssRsaeSha256:
    case kRsaPssRsaeSha384:
    case kRsaPssRsaeSha512:
    case kRsaPssPssSha256:
    case kRsaPssPssSha384:
    case kRsaPssPssSha512: {
      bool rsae = scheme <= kRsaPssRsaeSha512;
      if (!EVP_PKEY_is_a(key, rsae ? "RSA" : "RSA-PSS")) return std::nullopt;
      uint16_t hash = rsae ? scheme - kRsaPssRsaeSha256 : scheme - kRsaPssPssSha256;
      return Verifier{hash == 0 ? EVP_sha256() : hash == 1 ? EVP_sha384() : EVP_sha512(), true};
    }
    default: return std::nullopt;
  }
}

bool verifySignature(EVP_PKEY* key, const Verifier& v, std::span<const uint8_t> content, std::span<const uint8_t> sig) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, v.md, nullptr, key) == 1;
  if (ok && v.pss)
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, v.md) == 1;
  ok = ok && EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), content.data(), content.size()) == 1;
  ERR_clear_error();
  return ok;
}

bool contains(const std::vector<uint16_t>& list, uint16_t v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// A failure: the words for the caller and the alert for the server.
struct Fault {
  uint8_t alert;
  std::string message;
};

}  // namespace

struct ClientHandshake::State {
  explicit State(ClientConfig c) : config(std::move(c)), shape(config.shape ? config.shape : &plainShape()) {}

  ClientConfig config;
  const HelloShape* shape;
  Phase phase = Phase::Idle;
  HelloOffer offer;
  HelloParams params;
  std::vector<std::pair<uint16_t, Pkey>> shares;
  std::vector<uint8_t> transcript;
  std::vector<uint8_t> message;  // handshake bytes not yet a whole message
  const Suite* suite = nullptr;
  std::optional<KeySchedule> keys;
  RecordCipher reader, writer;
  Secret readSecret, writeSecret;
  bool protectedReads = false;
  bool certificateRequested = false;
  std::vector<uint8_t> requestContext;
  bool writeClosed = false;      // close_notify sent
  ServerChain chain;
  Session session;

  std::vector<uint8_t> in = std::vector<uint8_t>(kInputSize);
  size_t inStart = 0, inEnd = 0;
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutputSize);
  size_t outStart = 0, outEnd = 0;

  // ---- output

  // Room at the end of the output buffer, after moving what is left to the front.
  size_t room(size_t want) {
    if (outStart == outEnd) outStart = outEnd = 0;
    if (out.size() - outEnd < want && outStart > 0) {
      std::memmove(out.data(), out.data() + outStart, outEnd - outStart);
      outEnd -= outStart;
      outStart = 0;
    }
    return out.size() - outEnd;
  }

  // One record of `type` with `content`, protected once we have keys.
  bool emit(ContentType type, std::span<const uint8_t> content, uint8_t legacyMinor = 3) {
    bool plain = !writer.active() || type == ContentType::ChangeCipherSpec;
    size_t need = plain ? kHeaderSize + content.size() : RecordCipher::sealedSize(content.size(), 0);
    if (content.size() > kMaxPlaintext || room(need) < need) return false;
    uint8_t* at = out.data() + outEnd;
    if (!plain) {
      size_t n = writer.seal(content, type, 0, at);
      outEnd += n;
      return n > 0;
    }
    writeHeader(at, type, content.size());
    at[2] = legacyMinor;
    std::memcpy(at + kHeaderSize, content.data(), content.size());
    outEnd += kHeaderSize + content.size();
    return true;
  }

  void sendAlert(uint8_t description) {
    const uint8_t alert[2] = {uint8_t(description == kCloseNotify || description == kUserCanceled ? 1 : 2), description};
    emit(ContentType::Alert, alert);
  }

  Status fail(Fault f) {
    if (phase == Phase::Failed) return Error{f.message};
    sendAlert(f.alert);
    phase = Phase::Failed;
    return Error{f.message};
  }

  // A handshake message into the transcript and out.
  bool sendHandshake(std::span<const uint8_t> msg) {
    transcript.insert(transcript.end(), msg.begin(), msg.end());
    for (size_t at = 0; at < msg.size(); at += kMaxPlaintext)
      if (!emit(ContentType::Handshake, msg.subspan(at, std::min(kMaxPlaintext, msg.size() - at)))) return false;
    return true;
  }

  // ---- the hello

  Status makeShares(const std::vector<uint16_t>& groups) {
    shares.clear();
    params.keyShares.clear();
    for (uint16_t g : groups) {
      KeyShare share{g, {}};
      auto key = makeShare(g, share.exchange);
      if (!key) return errorf("cannot make a key share for group %d", g);
      shares.emplace_back(g, std::move(*key));
      params.keyShares.push_back(std::move(share));
    }
    return {};
  }

  Status sendHello() {
    if (config.sessionId) params.sessionId = {};
    auto hello = shape->clientHello(params);
    if (!hello) return hello.error();
    auto read = readOffer(*hello);
    if (!read) return errorf("our hello: %s", read.error().message);
    if (read->keyShareGroups.size() < params.keyShares.size()) return Error{"our hello lacks its key shares"};
    offer = std::move(*read);
    if (config.sessionId) {
      auto x25519 = std::find_if(shares.begin(), shares.end(), [](const auto& s) { return s.first == kX25519; });
      std::array<uint8_t, 32> priv{};
      size_t n = priv.size();
      if (x25519 == shares.end() || EVP_PKEY_get_raw_private_key(x25519->second.get(), priv.data(), &n) != 1)
        return Error{"the session id needs an X25519 key share"};
      auto id = config.sessionId(*hello, std::span<const uint8_t, 32>(priv));
      OPENSSL_cleanse(priv.data(), priv.size());
      if (!id) return id.error();
      params.sessionId = *id;
      std::copy(id->begin(), id->end(), hello->begin() + long(offer.sessionIdOffset));
    }
    transcript.insert(transcript.end(), hello->begin(), hello->end());
    auto sizes = shape->recordSizes(hello->size());
    if (sizes.empty())
      for (size_t left = hello->size(); left > 0; left -= std::min(left, kMaxPlaintext)) sizes.push_back(std::min(left, kMaxPlaintext));
    size_t at = 0;
    for (size_t n : sizes) {
      if (n == 0 || n > kMaxPlaintext || n > hello->size() - at) return Error{"the shape's record sizes do not fit the hello"};
      // The first hello's records say TLS 1.0, as clients have long done.
      if (!emit(ContentType::Handshake, std::span(*hello).subspan(at, n), params.retry ? 3 : 1))
        return Error{"the hello does not fit the output"};
      at += n;
    }
    if (at != hello->size()) return Error{"the shape's record sizes do not fit the hello"};
    return {};
  }

  Status start() {
    if (phase != Phase::Idle) return Error{"the handshake has started"};
    params.serverName = config.serverName;
    if (IpAddress::parse(config.serverName).has_value()) params.serverName.clear();
    params.alpn = config.alpn;
    RAND_bytes(params.random.data(), int(params.random.size()));
    RAND_bytes(params.sessionId.data(), int(params.sessionId.size()));
    if (auto s = makeShares(shape->keyShareGroups()); !s) return s;
    if (auto s = sendHello(); !s) return s;
    phase = Phase::ServerHello;
    return {};
  }

  // ---- records in

  Status advance() {
    while (phase != Phase::Established && phase != Phase::Failed && phase != Phase::Closed) {
      auto record = nextRecord();
      if (!record) return fail(record.error());
      if (!*record) return {};
      if (auto s = onRecord(**record); !s) return s;
    }
    if (phase == Phase::Failed) return Error{"the connection failed"};
    return {};
  }

  // The next whole record in the input, opened when protected; null when
  // none is whole yet.
  Result<std::optional<Opened>, Fault> nextRecord() {
    for (;;) {
      size_t have = inEnd - inStart;
      if (have < kHeaderSize) return std::optional<Opened>();
      auto header = readHeader({in.data() + inStart, have});
      if (!header) {
        bool tls = in[inStart] >= 20 && in[inStart] <= 23 && in[inStart + 1] == 3;
        return Fault{tls ? kRecordOverflow : kDecodeError, header.error().message};
      }
      if (have < kHeaderSize + header->length) return std::optional<Opened>();
      std::span<uint8_t> record(in.data() + inStart, kHeaderSize + header->length);
      inStart += record.size();
      auto type = ContentType(header->type);
      std::span<uint8_t> content = record.subspan(kHeaderSize);
      // A compatibility ChangeCipherSpec may come any time before the
      // server's Finished; it is never protected.
      if (type == ContentType::ChangeCipherSpec) {
        if (phase == Phase::Established || content.size() != 1 || content[0] != 1)
          return Fault{kUnexpectedMessage, "the server sent an unexpected ChangeCipherSpec"};
        continue;
      }
      if (!protectedReads) {
        if (type == ContentType::ApplicationData) return Fault{kUnexpectedMessage, "the server sent data before its hello"};
        if (content.size() > kMaxPlaintext) return Fault{kRecordOverflow, "a record is over the limit"};
        return std::optional<Opened>(Opened{type, content});
      }
      if (type != ContentType::ApplicationData) return Fault{kUnexpectedMessage, "the server sent an unprotected record"};
      auto opened = reader.open(record);
      if (!opened) return Fault{kBadRecordMac, opened.error().message};
      return std::optional<Opened>(*opened);
    }
  }

  Status onRecord(const Opened& r) {
    switch (r.type) {
      case ContentType::Alert: return onAlert(r.content);
      case ContentType::Handshake: return onHandshakeBytes(r.content);
      default: return fail({kUnexpectedMessage, "the server sent application data in the handshake"});
    }
  }

  Status onAlert(std::span<const uint8_t> a) {
    if (a.size() != 2) return fail({kDecodeError, "the server sent a malformed alert"});
    if (a[1] == kUserCanceled) return {};
    if (a[1] == kCloseNotify && phase == Phase::Established) {
      phase = Phase::Closed;
      return {};
    }
    phase = Phase::Failed;
    if (a[1] == kCloseNotify) return Error{"the server closed the connection in the handshake"};
    return errorf("the server sent alert %d (%s)", a[1], alertName(a[1]));
  }

  Status onHandshakeBytes(std::span<const uint8_t> b) {
    if (b.empty()) return fail({kUnexpectedMessage, "the server sent an empty handshake record"});
    message.insert(message.end(), b.begin(), b.end());
    while (message.size() >= 4) {
      size_t length = size_t(message[1]) << 16 | size_t(message[2]) << 8 | message[3];
      if (length > kMaxMessage) return fail({kDecodeError, "a handshake message is too long"});
      if (message.size() < 4 + length) break;
      std::vector<uint8_t> whole(message.begin(), message.begin() + long(4 + length));
      message.erase(message.begin(), message.begin() + long(4 + length));
      Phase before = phase;
      if (auto s = onMessage(whole); !s) return s;
      // A message after which keys change must end its record.
      bool keysChanged = before == Phase::ServerHello || before == Phase::Finished;
      if (keysChanged && !message.empty()) return fail({kUnexpectedMessage, "a handshake message spans a key change"});
      if (phase == Phase::Failed) return Error{"the connection failed"};
    }
    return {};
  }

  Status onMessage(const std::vector<uint8_t>& msg) {
    uint8_t type = msg[0];
    std::span<const uint8_t> body(msg.data() + 4, msg.size() - 4);
    if (phase == Phase::Established) return onPostHandshake(type, body);
    auto expect = [&](uint8_t want, const char* name) -> Status {
      if (type == want) return {};
      return fail({kUnexpectedMessage, format("the server sent handshake message %d where %s belongs", type, name)});
    };
    switch (phase) {
      case Phase::ServerHello:
        if (auto s = expect(kServerHello, "ServerHello"); !s) return s;
        return onServerHello(msg, body);
      case Phase::EncryptedExtensions:
        if (auto s = expect(kEncryptedExtensions, "EncryptedExtensions"); !s) return s;
        return onEncryptedExtensions(msg, body);
      case Phase::Certificate:
        if (type == kCertificateRequest && !certificateRequested) return onCertificateRequest(msg, body);
        if (auto s = expect(kCertificate, "Certificate"); !s) return s;
        return onCertificate(msg, body);
      case Phase::CertificateVerify:
        if (auto s = expect(kCertificateVerify, "CertificateVerify"); !s) return s;
        return onCertificateVerify(msg, body);
      case Phase::Finished:
        if (auto s = expect(kFinished, "Finished"); !s) return s;
        return onFinished(msg, body);
      default: return fail({kInternalError, "handshake message out of place"});
    }
  }

  void addToTranscript(std::span<const uint8_t> msg) { transcript.insert(transcript.end(), msg.begin(), msg.end()); }
  Secret transcriptHash() const { return hashOf(suite->hash(), transcript); }

  // ---- ServerHello and HelloRetryRequest

  Status onServerHello(std::span<const uint8_t> msg, std::span<const uint8_t> body) {
    sniff::Reader r(chars(body));
    uint16_t version = r.u16();
    auto random = r.bytes(32);
    auto echo = r.bytes(r.u8());
    uint16_t suiteId = r.u16();
    uint8_t compression = r.u8();
    auto extensions = r.sub(r.u16());
    if (!r.ok() || !r.done()) return fail({kDecodeError, "the server's hello is malformed"});
    if (version != 0x0303) return fail({kProtocolVersion, "the server's hello is not TLS 1.3"});
    if (echo != chars(params.sessionId)) return fail({kIllegalParameter, "the server's hello does not echo our session id"});
    if (compression != 0) return fail({kIllegalParameter, "the server's hello asks for compression"});
    const Suite* picked = findSuite(suiteId);
    if (!picked || !contains(offer.suites, suiteId))
      return fail({kIllegalParameter, format("the server picked cipher suite 0x%s that we did not offer", hex16(suiteId))});
    Secret hrr = hashOf(EVP_sha256(), bytes("HelloRetryRequest"));
    bool retry = random == chars(hrr.view());

    uint16_t selectedVersion = 0, shareGroup = 0;
    std::span<const uint8_t> shareKey, cookie;
    std::vector<uint16_t> seen;
    bool hasShare = false;
    while (extensions.ok() && !extensions.done()) {
      uint16_t type = extensions.u16();
      auto ext = extensions.sub(extensions.u16());
      if (contains(seen, type)) return fail({kIllegalParameter, "the server's hello repeats an extension"});
      seen.push_back(type);
      if (type == kExtSupportedVersions) {
        selectedVersion = ext.u16();
      } else if (type == kExtKeyShare) {
        hasShare = true;
        shareGroup = ext.u16();
        if (!retry) shareKey = bytes(ext.bytes(ext.u16()));
      } else if (type == kExtCookie && retry) {
        cookie = bytes(ext.bytes(ext.u16()));
        if (cookie.empty()) return fail({kDecodeError, "the server's cookie is empty"});
      } else {
        return fail({kUnsupportedExtension, format("the server's hello has extension %d that we did not offer", type)});
      }
      if (!ext.ok() || !ext.done()) return fail({kDecodeError, "the server's hello has a malformed extension"});
    }
    if (!extensions.ok()) return fail({kDecodeError, "the server's hello is malformed"});
    if (selectedVersion != 0x0304) return fail({kProtocolVersion, "the server does not speak TLS 1.3"});
    if (retry) return onRetry(msg, *picked, hasShare ? shareGroup : 0, cookie);
    if (session.retried && picked != suite) return fail({kIllegalParameter, "the server changed its cipher suite after the retry"});
    if (!hasShare) return fail({kMissingExtension, "the server's hello has no key share"});
    auto ours = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.first == shareGroup; });
    if (ours == shares.end()) return fail({kIllegalParameter, "the server's key share is for a group we did not share"});
    std::vector<uint8_t> shared = agree(shareGroup, ours->second.get(), shareKey);
    if (shared.empty()) return fail({kIllegalParameter, "the server's key share is not valid"});
    suite = picked;
    addToTranscript(msg);
    keys.emplace(*suite);
    keys->handshake(shared, transcriptHash());
    OPENSSL_cleanse(shared.data(), shared.size());
    shares.clear();
    if (!reader.setKey(*suite, keys->serverHandshake()) || !writer.setKey(*suite, keys->clientHandshake()))
      return fail({kInternalError, "cannot derive the handshake keys"});
    protectedReads = true;
    session.suite = suite->id;
    session.group = shareGroup;
    phase = Phase::EncryptedExtensions;
    return {};
  }

  static std::string hex16(uint16_t v) {
    static const char* d = "0123456789abcdef";
    return {d[v >> 12], d[(v >> 8) & 15], d[(v >> 4) & 15], d[v & 15]};
  }

  Status onRetry(std::span<const uint8_t> msg, const Suite& picked, uint16_t group, std::span<const uint8_t> cookie) {
    if (session.retried) return fail({kUnexpectedMessage, "the server asked for a second retry"});
    bool shared = std::any_of(shares.begin(), shares.end(), [&](const auto& s) { return s.first == group; });
    bool runs = group == kX25519 || groupName(group) != nullptr;
    if (group != 0 && (shared || !runs || !contains(offer.groups, group)))
      return fail({kIllegalParameter, format("the server's retry asks for group %d, which we cannot use", group)});
    if (group == 0 && cookie.empty()) return fail({kIllegalParameter, "the server's retry changes nothing"});
    suite = &picked;
    session.retried = true;
    // The transcript starts again from the hash of the first hello (4.4.1).
    Secret first = hashOf(suite->hash(), transcript);
    transcript = {kMessageHash, 0, 0, uint8_t(first.size)};
    addToTranscript(first.view());
    addToTranscript(msg);
    params.retry = true;
    params.retryGroup = group;
    params.cookie.assign(cookie.begin(), cookie.end());
    if (group != 0)
      if (auto s = makeShares({group}); !s) return fail({kInternalError, s.error().message});
    const uint8_t ccs = 1;
    emit(ContentType::ChangeCipherSpec, {&ccs, 1});
    if (auto s = sendHello(); !s) return fail({kInternalError, s.error().message});
    return {};
  }

  // ---- under the handshake keys

  Status onEncryptedExtensions(std::span<const uint8_t> msg, std::span<const uint8_t> body) {
    sniff::Reader r(chars(body));
    auto extensions = r.sub(r.u16());
    if (!r.ok() || !r.done()) return fail({kDecodeError, "the server's EncryptedExtensions is malformed"});
    std::vector<uint16_t> seen;
    while (extensions.ok() && !extensions.done()) {
      uint16_t type = extensions.u16();
      auto ext = extensions.sub(extensions.u16());
      if (!extensions.ok()) break;
      if (contains(seen, type)) return fail({kIllegalParameter, "the server's EncryptedExtensions repeats an extension"});
      seen.push_back(type);
      bool elsewhere = type == kExtKeyShare || type == kExtSupportedVersions || type == kExtCookie ||
                       type == kExtSignatureAlgorithms || type == kExtPadding || type == kExtPskKeyExchangeModes || type == 41;
      if (elsewhere || !contains(offer.extensions, type))
        return fail({kUnsupportedExtension, format("the server's EncryptedExtensions has extension %d that does not belong", type)});
      if (type == kExtAlpn) {
        auto list = ext.sub(ext.u16());
        std::string name(list.bytes(list.u8()));
        if (!list.ok() || !list.done() || name.empty())
          return fail({kDecodeError, "the server's ALPN answer is not one name"});
        if (std::find(offer.alpn.begin(), offer.alpn.end(), name) == offer.alpn.end())
          return fail({kNoApplicationProtocol, format("the server chose ALPN %q that we did not offer", name)});
        session.alpn = name;
      } else {
        ext.skip(ext.left());
      }
      if (!ext.ok() || !ext.done()) return fail({kDecodeError, "the server's EncryptedExtensions has a malformed extension"});
    }
    if (!extensions.ok()) return fail({kDecodeError, "the server's EncryptedExtensions is malformed"});
    addToTranscript(msg);
    phase = Phase::Certificate;
    return {};
  }

  Status onCertificateRequest(std::span<const uint8_t> msg, std::span<const uint8_t> body) {
    sniff::Reader r(chars(body));
    auto context = r.bytes(r.u8());
    r.skip(r.u16());
    if (!r.ok() || !r.done()) return fail({kDecodeError, "the server's CertificateRequest is malformed"});
    requestContext.assign(context.begin(), context.end());
    certificateRequested = true;
    addToTranscript(msg);
    return {};
  }

  Status onCertificate(std::span<const uint8_t> msg, std::span<const uint8_t> body) {
    sniff::Reader r(chars(body));
    auto context = r.bytes(r.u8());
    auto list = r.sub(uint32_t(r.u8()) << 16 | r.u16());
    if (!r.ok() || !r.done() || !context.empty()) return fail({kDecodeError, "the server's Certificate is malformed"});
    std::vector<std::vector<uint8_t>> der;
    while (list.ok() && !list.done()) {
      auto data = bytes(list.bytes(uint32_t(list.u8()) << 16 | list.u16()));
      list.skip(list.u16());  // status and timestamps: not asked for, not used
      if (data.empty() || der.size() == kMaxChain) return fail({kDecodeError, "the server's Certificate is malformed"});
      der.emplace_back(data.begin(), data.end());
    }
    if (!list.ok()) return fail({kDecodeError, "the server's Certificate is malformed"});
    if (der.empty()) return fail({kDecodeError, "the server sent no certificate"});
    auto parsed = parseChain(std::move(der));
    if (!parsed) return fail({kBadCertificate, parsed.error().message});
    chain = std::move(*parsed);
    addToTranscript(msg);
    phase = Phase::CertificateVerify;
    return {};
  }

  Status onCertificateVerify(std::span<const uint8_t> msg, std::span<const uint8_t> body) {
    sniff::Reader r(chars(body));
    uint16_t scheme = r.u16();
    auto signature = bytes(r.bytes(r.u16()));
    if (!r.ok() || !r.done()) return fail({kDecodeError, "the server's CertificateVerify is malformed"});
    EVP_PKEY* key = X509_get0_pubkey(chain.leaf());
    bool offered = contains(offer.signatureSchemes, scheme) || contains(config.moreSignatureSchemes, scheme);
    auto verifier = key && offered ? verifierFor(scheme, key) : std::nullopt;
    if (!verifier)
      return fail({kIllegalParameter, format("the server signed with scheme 0x%s, which we did not offer for its key", hex16(scheme))});
    // 64 spaces, the context string, a zero, the transcript hash (4.4.3).
    std::vector<uint8_t> content(64, 0x20);
    auto label = bytes("TLS 1.3, server CertificateVerify");
    content.insert(content.end(), label.begin(), label.end());
    content.push_back(0);
    Secret hash = transcriptHash();
    content.insert(content.end(), hash.view().begin(), hash.view().end());
    if (!verifySignature(key, *verifier, content, signature))
      return fail({kDecryptError, "the server's signature over the handshake does not verify"});
    CertificateAnswer answer = config.certificateCheck ? config.certificateCheck(chain, config.serverName)
                               : config.trustStore     ? checkChain(config.trustStore.get(), chain, config.serverName)
                                                       : CertificateAnswer{CertificateVerdict::Refuse, "no trust store"};
    if (answer.verdict == CertificateVerdict::Refuse) return fail({kBadCertificate, answer.reason});
    session.verdict = answer.verdict;
    addToTranscript(msg);
    phase = Phase::Finished;
    return {};
  }

  Status onFinished(std::span<const uint8_t> msg, std::span<const uint8_t> body) {
    Secret expected = keys->finished(keys->serverHandshake(), transcriptHash());
    if (expected.size == 0 || body.size() != expected.size || CRYPTO_memcmp(body.data(), expected.bytes.data(), expected.size) != 0)
      return fail({kDecryptError, "the server's Finished does not match the handshake"});
    addToTranscript(msg);
    keys->application(transcriptHash());
    readSecret = keys->serverApplication();
    if (!reader.setKey(*suite, readSecret)) return fail({kInternalError, "cannot derive the application keys"});
    const uint8_t ccs = 1;
    emit(ContentType::ChangeCipherSpec, {&ccs, 1});
    if (certificateRequested) {
      // We have no certificate: an empty one, in the request's context.
      std::vector<uint8_t> empty;
      WireWriter w(empty);
      w.u8(kCertificate);
      auto m = w.open(3);
      auto context = w.open(1);
      w.bytes(requestContext);
      w.close(context);
      w.u24(0);
      w.close(m);
      if (!sendHandshake(empty)) return fail({kInternalError, "the handshake does not fit the output"});
    }
    Secret verify = keys->finished(keys->clientHandshake(), transcriptHash());
    std::vector<uint8_t> finished;
    WireWriter w(finished);
    w.u8(kFinished);
    w.u24(uint32_t(verify.size));
    w.bytes(verify.view());
    if (!sendHandshake(finished)) return fail({kInternalError, "the handshake does not fit the output"});
    writeSecret = keys->clientApplication();
    if (!writer.setKey(*suite, writeSecret)) return fail({kInternalError, "cannot derive the application keys"});
    transcript.clear();
    transcript.shrink_to_fit();
    phase = Phase::Established;
    return {};
  }

  // ---- after the handshake

  Status onPostHandshake(uint8_t type, std::span<const uint8_t> body) {
    sniff::Reader r(chars(body));
    if (type == kNewSessionTicket) {
      r.skip(8);  // lifetime, age_add
      r.skip(r.u8());
      auto ticket = r.bytes(r.u16());
      r.skip(r.u16());
      if (!r.ok() || !r.done() || ticket.empty()) return fail({kDecodeError, "the server's NewSessionTicket is malformed"});
      return {};
    }
    if (type != kKeyUpdate) return fail({kUnexpectedMessage, format("the server sent handshake message %d after the handshake", type)});
    uint8_t request = r.u8();
    if (!r.ok() || !r.done() || request > 1) return fail({kDecodeError, "the server's KeyUpdate is malformed"});
    readSecret = keys->next(readSecret);
    if (!reader.setKey(*suite, readSecret)) return fail({kInternalError, "cannot derive the next key"});
    if (request == 1) return updateOurKey();
    return {};
  }

  // Sends KeyUpdate under the old key, then writes under the next one.
  // (update_not_requested: each side keeps its own key within the limit.)
  Status updateOurKey() {
    const uint8_t msg[5] = {kKeyUpdate, 0, 0, 1, 0};
    if (!emit(ContentType::Handshake, msg)) return fail({kInternalError, "the key update does not fit the output"});
    writeSecret = keys->next(writeSecret);
    if (!writer.setKey(*suite, writeSecret)) return fail({kInternalError, "cannot derive the next key"});
    return {};
  }

  Result<Plaintext> read() {
    if (phase == Phase::Closed) return Plaintext{{}, false, true};
    if (phase != Phase::Established) return Error{"the connection is not established"};
    for (;;) {
      auto record = nextRecord();
      if (!record) return fail(record.error()).error();
      if (!*record) return Plaintext{{}, true, false};
      const Opened& r = **record;
      if (r.type == ContentType::ApplicationData) {
        if (r.content.empty()) continue;
        return Plaintext{r.content, false, false};
      }
      if (!message.empty() && r.type != ContentType::Handshake)
        return fail({kUnexpectedMessage, "a handshake message is cut by another record"}).error();
      auto s = r.type == ContentType::Alert ? onAlert(r.content) : onHandshakeBytes(r.content);
      if (!s) return s.error();
      if (phase == Phase::Closed) return Plaintext{{}, false, true};
    }
  }

  Result<size_t> write(std::span<const uint8_t> data) {
    if (phase == Phase::Failed) return Error{"the connection failed"};
    if (phase != Phase::Established || writeClosed) return Error{"the connection is closed for writing"};
    size_t taken = 0;
    while (taken < data.size()) {
      if (writer.sequence() >= config.keyUpdateAfter)
        if (auto s = updateOurKey(); !s) return s.error();
      size_t n = std::min(kMaxPlaintext, data.size() - taken);
      size_t need = RecordCipher::sealedSize(n, 0);
      // Keep room for a KeyUpdate or an alert after the data.
      if (room(need + 64) < need + 64) break;
      size_t sealed = writer.seal(data.subspan(taken, n), ContentType::ApplicationData, 0, out.data() + outEnd);
      if (sealed == 0) return fail({kInternalError, "cannot seal a record"}).error();
      outEnd += sealed;
      taken += n;
    }
    return taken;
  }

  // ---- input buffer

  std::span<uint8_t> inputSpace() {
    if (inStart == inEnd) inStart = inEnd = 0;
    if (in.size() - inEnd < kMaxRecord && inStart > 0) {
      std::memmove(in.data(), in.data() + inStart, inEnd - inStart);
      inEnd -= inStart;
      inStart = 0;
    }
    return {in.data() + inEnd, in.size() - inEnd};
  }
};

ClientHandshake::ClientHandshake(ClientConfig config) : s_(std::make_unique<State>(std::move(config))) {}
ClientHandshake::~ClientHandshake() = default;

Status ClientHandshake::start() { return s_->start(); }
std::span<uint8_t> ClientHandshake::inputSpace() { return s_->inputSpace(); }
void ClientHandshake::received(size_t n) { s_->inEnd += std::min(n, s_->in.size() - s_->inEnd); }
std::span<const uint8_t> ClientHandshake::unopened() const { return {s_->in.data() + s_->inStart, s_->inEnd - s_->inStart}; }
std::span<const uint8_t> ClientHandshake::output() const { return {s_->out.data() + s_->outStart, s_->outEnd - s_->outStart}; }
void ClientHandshake::sent(size_t n) { s_->outStart += std::min(n, s_->outEnd - s_->outStart); }
Status ClientHandshake::advance() { return s_->advance(); }
bool ClientHandshake::established() const { return s_->phase == Phase::Established || s_->phase == Phase::Closed; }
const Session& ClientHandshake::session() const { return s_->session; }
Result<Plaintext> ClientHandshake::read() { return s_->read(); }
Result<size_t> ClientHandshake::write(std::span<const uint8_t> data) { return s_->write(data); }

void ClientHandshake::close() {
  if (s_->phase != Phase::Established && s_->phase != Phase::Closed) return;
  if (s_->writeClosed) return;
  s_->sendAlert(kCloseNotify);
  s_->writeClosed = true;
}

}  // namespace tvpn::proxy::tls13
