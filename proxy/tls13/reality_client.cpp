#include "proxy/tls13/reality_client.h"

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "common/format.h"
#include "proxy/core/failed_dial.h"
#include "proxy/tls13/shapes/fingerprint.h"
#include "proxy/tls13/tls13_stream.h"
#include "proxy/wireguard/crypto.h"

namespace tvpn::proxy::tls13 {
namespace {

constexpr auto kVisitTime = std::chrono::seconds(2);
constexpr size_t kVisitBytes = 1 << 16;

constexpr const char* kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";
constexpr const char* kLanguage = "en-US,en;q=0.9";

std::string http1Request(const RealitySettings& s, const std::string& agent) {
  return format(
      "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive\r\nUser-Agent: %s\r\nAccept: %s\r\n"
      "Accept-Language: %s\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n",
      s.spiderX, s.serverName, agent, kAccept, kLanguage);
}

// The connection preface, SETTINGS and one GET on stream 1, as nghttp2
// writes them (the preface's magic included).
std::string http2Request(const RealitySettings& s, const std::string& agent) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session* session = nullptr;
  std::string out;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return {};
  bool made = nghttp2_session_client_new(&session, callbacks, nullptr) == 0;
  nghttp2_session_callbacks_del(callbacks);
  if (!made) return {};
  auto field = [](const char* name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), std::strlen(name), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  const std::string method = "GET", scheme = "https", accept = kAccept,
                    language = kLanguage, encoding = "gzip, deflate, br";
  const nghttp2_nv fields[] = {field(":method", method),         field(":authority", s.serverName),
                               field(":scheme", scheme),         field(":path", s.spiderX),
                               field("user-agent", agent),       field("accept", accept),
                               field("accept-encoding", encoding), field("accept-language", language)};
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  nghttp2_submit_request(session, nullptr, fields, std::size(fields), nullptr, nullptr);
  const uint8_t* data = nullptr;
  for (ssize_t n; (n = nghttp2_session_mem_send(session, &data)) > 0;) out.append(reinterpret_cast<const char*>(data), size_t(n));
  nghttp2_session_del(session);
  return out;
}

}  // namespace

// The real site's connection after a failed dial: one request, its answer
// read for a moment, then closed.
class RealSiteVisit {
 public:
  RealSiteVisit(Runtime& runtime, RealityClient& client, std::unique_ptr<Tls13Stream> stream)
      : runtime_(runtime), client_(client), stream_(std::move(stream)) {
    const auto& s = client_.settings();
    const std::string agent(client_.shape().userAgent());
    request_ = stream_->session().alpn == "h2" ? http2Request(s, agent) : http1Request(s, agent);
    timer_ = runtime_.loop.after(kVisitTime, [this] { leave(); });
    stream_->setReadyHandler([this](bool readable, bool writable, bool failed) { ready(readable, writable, failed); });
    stream_->setInterest(true, true);
  }

 private:
  void ready(bool readable, bool writable, bool failed) {
    if (failed) return leave();
    if (writable && sent_ < request_.size()) {
      ssize_t n = stream_->write(request_.data() + sent_, request_.size() - sent_);
      if (n > 0) sent_ += size_t(n);
      else if (n != -EAGAIN) return leave();
    }
    char buf[16384];
    while (readable) {
      ssize_t n = stream_->read(buf, sizeof buf);
      if (n == -EAGAIN) break;
      if (n <= 0 || (read_ += size_t(n)) >= kVisitBytes) return leave();
    }
    stream_->setInterest(true, sent_ < request_.size());
  }

  // Closes, from the loop rather than from inside the stream's handler.
  void leave() {
    if (leaving_) return;
    leaving_ = true;
    stream_->setInterest(false, false);
    runtime_.loop.post([&client = client_, this, alive = client_.alive()] {
      if (*alive) client.done(this);
    });
  }

  Runtime& runtime_;
  RealityClient& client_;
  std::unique_ptr<Tls13Stream> stream_;
  std::string request_;
  size_t sent_ = 0, read_ = 0;
  bool leaving_ = false;
  Timer timer_;
};

namespace {

class RealityDial : public Dial {
 public:
  RealityDial(Runtime& runtime, RealityClient& client, std::unique_ptr<Stream> tcp, DialCallback done)
      : runtime_(runtime), client_(client), done_(std::move(done)) {
    const RealitySettings& s = client_.settings();
    auto authKey = std::make_shared<std::optional<RealityKey>>();
    ClientConfig config;
    config.serverName = s.serverName;
    config.alpn = {"h2", "http/1.1"};
    config.shape = &client_.shape();
    // The proof certificate's key is ed25519, which browsers' hellos do not offer.
    config.moreSignatureSchemes = {kEd25519};
    config.sessionId = [authKey, server = s.publicKey, shortId = s.shortId](
                           std::span<const uint8_t> hello,
                           std::span<const uint8_t, 32> x25519Private) -> Result<std::array<uint8_t, 32>> {
      RealityKey mine;
      std::copy(x25519Private.begin(), x25519Private.end(), mine.begin());
      *authKey = realityAuthKey(mine, server, hello);
      wireguard::wipe(mine);
      if (!*authKey) return Error{"reality: publicKey: no shared secret with this key"};
      RealityIdentity identity{kRealityClientVersion, uint32_t(std::time(nullptr)), shortId};
      auto id = sealRealitySessionId(**authKey, identity, hello);
      if (!id) return Error{"reality: the session id cannot be sealed"};
      return *id;
    };
    config.certificateCheck = [authKey](const ServerChain& chain, const std::string&) {
      bool proved = *authKey && !chain.der.empty() && realityCertificateProves(**authKey, chain.der.front());
      return CertificateAnswer{proved ? CertificateVerdict::Accept : CertificateVerdict::NotOurServer, {}};
    };
    step_ = openTls13(runtime_.loop, std::move(tcp), std::move(config), [this](Tls13Opened o) { opened(std::move(o)); });
  }

 private:
  void opened(Tls13Opened o) {
    DialResult r;
    if (!o.ok()) {
      r.failure = std::move(o.failure);
    } else if (o.stream->session().verdict == CertificateVerdict::NotOurServer) {
      std::string why =
          "realitySettings: the server answered as the real site, not as the proxy "
          "(a wrong publicKey or shortId, or clocks far apart)";
      client_.logRejection(runtime_, format("%s: streamSettings: %s", client_.place(), why));
      client_.keep(std::make_unique<RealSiteVisit>(runtime_, client_, std::move(o.stream)));
      r.failure = {DialError::General, "reality: " + why};
    } else {
      r.stream = std::move(o.stream);
    }
    auto done = std::move(done_);
    done(std::move(r));  // may destroy this
  }

  Runtime& runtime_;
  RealityClient& client_;
  DialCallback done_;
  std::unique_ptr<Dial> step_;
};

}  // namespace

RealityClient::RealityClient(RealitySettings settings, std::string place)
    : settings_(std::move(settings)), place_(std::move(place)), shape_(shapes::shapeForFingerprint(settings_.fingerprint)) {}

RealityClient::~RealityClient() { *alive_ = false; }

std::unique_ptr<Dial> RealityClient::open(Runtime& runtime, std::unique_ptr<Stream> tcp, DialCallback done) {
  if (!shape_) return failedDial(runtime.loop, {DialError::General, "reality: " + shape_.error().message}, std::move(done));
  return std::make_unique<RealityDial>(runtime, *this, std::move(tcp), std::move(done));
}

void RealityClient::logRejection(Runtime& runtime, const std::string& line) {
  if (line == lastRejection_) return;
  lastRejection_ = line;
  runtime.log(line);
}

void RealityClient::keep(std::unique_ptr<RealSiteVisit> visit) { visits_.push_back(std::move(visit)); }

void RealityClient::done(RealSiteVisit* visit) {
  visits_.remove_if([visit](const auto& v) { return v.get() == visit; });
}

}  // namespace tvpn::proxy::tls13
