#include "proxy/outbound/blackhole.h"

#include <cerrno>
#include <cstring>

#include "proxy/config/fields.h"
#include "proxy/outbound/stream_settings.h"

namespace tvpn::proxy {
namespace {

constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

struct BlackholeSettings : ProtocolSettings {
  bool http = false;
};

// Yields the 403 answer, swallows what the client sends, and reports itself
// broken once the answer was read, so the relay closes the connection.
class ForbiddenStream : public Stream {
 public:
  explicit ForbiddenStream(Loop& loop) : loop_(loop) {}
  ssize_t read(void* buf, size_t len) override {
    size_t n = std::min(len, kForbidden.size() - sent_);
    std::memcpy(buf, kForbidden.data() + sent_, n);
    sent_ += n;
    if (n == 0) drained_ = true;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void*, size_t len) override { return static_cast<ssize_t>(len); }
  void shutdownWrite() override {}
  void setReadyHandler(ReadyHandler handler) override { handler_ = std::move(handler); }
  void setInterest(bool read, bool write) override {
    if ((read || write || drained_) && !wake_.pending())
      wake_ = loop_.after(std::chrono::milliseconds(0), [this] {
        if (handler_) handler_(true, true, drained_);
      });
  }

 private:
  Loop& loop_;
  size_t sent_ = 0;
  bool drained_ = false;
  ReadyHandler handler_;
  Timer wake_;
};

class RefuseDial : public Dial {
 public:
  RefuseDial(Loop& loop, bool http, DialCallback done) {
    timer_ = loop.after(std::chrono::milliseconds(0), [&loop, http, done = std::move(done)] {
      DialResult r;
      if (http) r.stream = std::make_unique<ForbiddenStream>(loop);
      else r.failure = {DialError::Blocked, "blocked"};
      done(std::move(r));
    });
  }

 private:
  Timer timer_;
};

class Blackhole : public Outbound {
 public:
  Blackhole(Runtime& runtime, bool http) : runtime_(runtime), http_(http) {}
  std::unique_ptr<Dial> connectTcp(const Destination&, DialCallback done) override {
    return std::make_unique<RefuseDial>(runtime_.loop, http_, std::move(done));
  }

 private:
  Runtime& runtime_;
  bool http_;
};

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseBlackhole(const Json& outbound) {
  auto settings = objectMember(outbound, "settings");
  if (!settings) return settings.error();
  auto response = objectMember(*settings, "response");
  if (!response) return within("settings", response.error());
  auto type = choiceMember(*response, "type", {"none", "http"}, "none");
  if (!type) return within("settings: response", type.error());
  if (auto s = requireNoTransport(outbound); !s) return s.error();
  auto out = std::make_shared<BlackholeSettings>();
  out->http = *type == "http";
  return std::shared_ptr<const ProtocolSettings>(out);
}

Result<std::unique_ptr<Outbound>> createBlackhole(const OutboundConfig& config, Runtime& runtime) {
  const auto& s = settingsAs<BlackholeSettings>(config.settings);
  return std::unique_ptr<Outbound>(std::make_unique<Blackhole>(runtime, s.http));
}

}  // namespace tvpn::proxy
