#include "proxy/outbound/handshake.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace tvpn::proxy {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr size_t kMaxAnswer = 16 * 1024;

class ProxyDial : public Dial {
 public:
  ProxyDial(Runtime& runtime, std::unique_ptr<HandshakeProtocol> protocol, DialCallback done)
      : runtime_(runtime), protocol_(std::move(protocol)), done_(std::move(done)) {}

  void begin(StreamDialer& dialer, const ServerAddress& server) {
    dialer_ = &dialer;
    place_ = dialer.place();
    transport_ = dialer.dial(server, [this](DialResult r) {
      if (!r.ok()) return fail({r.failure.kind, place_ + ": proxy server: " + r.failure.message});
      stream_ = std::move(r.stream);
      out_ = protocol_->opening();
      stream_->setReadyHandler([this](bool readable, bool writable, bool failed) { onReady(readable, writable, failed); });
      stream_->setInterest(true, !out_.empty());
      timer_ = runtime_.loop.after(kHandshakeTimeout, [this] { fail({DialError::TimedOut, place_ + ": proxy server: no answer"}); });
    });
  }

 private:
  void onReady(bool readable, bool writable, bool failed) {
    if (writable && !out_.empty()) {
      ssize_t n = stream_->write(out_.data(), out_.size());
      if (n < 0 && n != -EAGAIN) return fail({dialErrorOf(static_cast<int>(-n)), streamError(n)});
      if (n > 0) out_.erase(0, static_cast<size_t>(n));
    }
    if (readable || failed) {
      char buf[4096];
      ssize_t n = stream_->read(buf, sizeof buf);
      if (n == 0) return fail({DialError::General, place_ + ": proxy server: closed the connection"});
      if (n < 0 && n != -EAGAIN) return fail({dialErrorOf(static_cast<int>(-n)), streamError(n)});
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        if (in_.size() > kMaxAnswer) return fail({DialError::General, place_ + ": proxy server: answer too long"});
        DialFailure failure;
        switch (protocol_->onData(in_, out_, failure)) {
          case HandshakeProtocol::Verdict::Fail: return fail(failure);
          case HandshakeProtocol::Verdict::Refused:
            dialer_->logRejection(place_ + ": proxy server: " + failure.message);
            return fail(failure);
          case HandshakeProtocol::Verdict::Open: return open();
          case HandshakeProtocol::Verdict::NeedMore: break;
        }
      } else if (failed) {
        return fail({DialError::General, place_ + ": proxy server: the connection broke"});
      }
    }
    stream_->setInterest(true, !out_.empty());
  }

  // The layer's own reason when it has one (a server that refused it).
  std::string streamError(ssize_t n) const {
    std::string why = stream_->brokenReason();
    return format("%s: proxy server: %s", place_, why.empty() ? std::strerror(static_cast<int>(-n)) : why);
  }

  void open() {
    timer_.cancel();
    stream_->setInterest(false, false);
    stream_->setReadyHandler(nullptr);
    DialResult r;
    r.stream = std::move(stream_);
    r.early = std::move(in_);
    finish(std::move(r));
  }

  void fail(DialFailure failure) {
    timer_.cancel();
    if (stream_) stream_->setReadyHandler(nullptr);
    stream_.reset();
    DialResult r;
    r.failure = std::move(failure);
    finish(std::move(r));
  }

  void finish(DialResult r) {
    auto done = std::move(done_);
    done(std::move(r));  // may destroy this
  }

  Runtime& runtime_;
  std::unique_ptr<HandshakeProtocol> protocol_;
  DialCallback done_;
  StreamDialer* dialer_ = nullptr;  // the outbound's: outlives its dials
  std::string place_;
  std::unique_ptr<Dial> transport_;
  std::unique_ptr<Stream> stream_;
  Timer timer_;
  std::string in_, out_;
};

}  // namespace

std::unique_ptr<Dial> dialThroughProxy(StreamDialer& dialer, const ServerAddress& server,
                                       std::unique_ptr<HandshakeProtocol> protocol, DialCallback done) {
  auto dial = std::make_unique<ProxyDial>(dialer.runtime(), std::move(protocol), std::move(done));
  dial->begin(dialer, server);
  return dial;
}

}  // namespace tvpn::proxy
