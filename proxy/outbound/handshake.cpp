#include "proxy/outbound/handshake.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "proxy/core/socket_stream.h"

namespace tvpn::proxy {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr size_t kMaxAnswer = 16 * 1024;

class ProxyDial : public Dial {
 public:
  ProxyDial(Runtime& runtime, std::unique_ptr<HandshakeProtocol> protocol, DialCallback done)
      : runtime_(runtime), protocol_(std::move(protocol)), done_(std::move(done)) {}

  void begin(const std::string& host, uint16_t port) {
    connect_ = runtime_.dialer.connect(host, port, Families::Both, [this](Fd fd, DialFailure f) {
      if (!fd.valid()) {
        f.message = "proxy server: " + f.message;
        return fail(f);
      }
      socket_ = std::move(fd);
      out_ = protocol_->opening();
      auto w = runtime_.loop.watch(socket_.get(), EPOLLIN | EPOLLOUT, [this](uint32_t ev) { onReady(ev); });
      if (!w) return fail({DialError::General, w.error().message});
      watch_ = std::move(*w);
      timer_ = runtime_.loop.after(kHandshakeTimeout, [this] { fail({DialError::TimedOut, "proxy server: no answer"}); });
    });
  }

 private:
  void onReady(uint32_t events) {
    if (events & EPOLLOUT && !out_.empty()) {
      ssize_t n = ::send(socket_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) return fail({dialErrorOf(errno), format("proxy server: %s", std::strerror(errno))});
      if (n > 0) out_.erase(0, static_cast<size_t>(n));
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
      char buf[4096];
      ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
      if (n == 0) return fail({DialError::General, "proxy server: closed the connection"});
      if (n < 0 && errno != EAGAIN)
        return fail({dialErrorOf(errno), format("proxy server: %s", std::strerror(errno))});
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        if (in_.size() > kMaxAnswer) return fail({DialError::General, "proxy server: answer too long"});
        DialFailure failure;
        switch (protocol_->onData(in_, out_, failure)) {
          case HandshakeProtocol::Verdict::Fail: return fail(failure);
          case HandshakeProtocol::Verdict::Open: return open();
          case HandshakeProtocol::Verdict::NeedMore: break;
        }
      }
    }
    watch_.modify(EPOLLIN | (out_.empty() ? 0u : EPOLLOUT));
  }

  void open() {
    watch_.reset();
    timer_.cancel();
    DialResult r;
    r.stream = std::make_unique<SocketStream>(runtime_.loop, std::move(socket_));
    r.early = std::move(in_);
    finish(std::move(r));
  }

  void fail(DialFailure failure) {
    watch_.reset();
    timer_.cancel();
    socket_.reset();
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
  std::unique_ptr<Dial> connect_;
  Fd socket_;
  Watch watch_;
  Timer timer_;
  std::string in_, out_;
};

}  // namespace

std::unique_ptr<Dial> dialThroughProxy(Runtime& runtime, const std::string& host, uint16_t port,
                                       std::unique_ptr<HandshakeProtocol> protocol, DialCallback done) {
  auto dial = std::make_unique<ProxyDial>(runtime, std::move(protocol), std::move(done));
  dial->begin(host, port);
  return dial;
}

}  // namespace tvpn::proxy
