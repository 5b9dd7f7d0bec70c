#include "proxy/tls13/tls13_stream.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "proxy/tls13/record.h"

namespace tvpn::proxy::tls13 {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// Whether `raw` starts with a whole record.
bool wholeRecord(std::span<const uint8_t> raw) {
  return raw.size() >= kHeaderSize && raw.size() >= kHeaderSize + (size_t(raw[3]) << 8 | raw[4]);
}

// Writes what the handshake has for the server; false when below failed
// (errno-like result in *error), true when all went or below would block.
bool flush(ClientHandshake& tls, Stream& below, ssize_t* error) {
  for (auto out = tls.output(); !out.empty(); out = tls.output()) {
    ssize_t n = below.write(out.data(), out.size());
    if (n == -EAGAIN) return true;
    if (n <= 0) {
      *error = n < 0 ? n : -EPIPE;
      return false;
    }
    tls.sent(size_t(n));
  }
  return true;
}

class Tls13Dial : public Dial {
 public:
  Tls13Dial(Loop& loop, std::unique_ptr<Stream> below, ClientConfig config, Tls13Callback done)
      : loop_(loop), below_(std::move(below)), tls_(std::make_unique<ClientHandshake>(std::move(config))),
        done_(std::move(done)) {
    below_->setReadyHandler([this](bool, bool, bool) { step(); });
    timer_ = loop_.after(kHandshakeTimeout, [this] { fail(DialError::TimedOut, "tls: no handshake in 10 s"); });
    loop_.post([this, alive = alive_] {
      if (!*alive) return;
      if (auto s = tls_->start(); !s) return fail(DialError::General, "tls: " + s.error().message);
      step();
    });
  }
  ~Tls13Dial() override { *alive_ = false; }

 private:
  void step() {
    ssize_t error = 0;
    for (;;) {
      if (!flush(*tls_, *below_, &error))
        return fail(DialError::General, format("tls: handshake: %s", std::strerror(int(-error))));
      if (tls_->established()) break;
      auto space = tls_->inputSpace();
      ssize_t n = below_->read(space.data(), space.size());
      if (n == -EAGAIN) break;
      if (n == 0) return fail(DialError::General, "tls: the server closed the connection in the handshake");
      if (n < 0) return fail(DialError::General, format("tls: handshake: %s", std::strerror(int(-n))));
      tls_->received(size_t(n));
      if (auto s = tls_->advance(); !s) {
        flush(*tls_, *below_, &error);  // the alert, if it goes at once
        return fail(DialError::General, "tls: " + s.error().message);
      }
    }
    bool unsent = !tls_->output().empty();
    if (tls_->established() && !unsent) return succeed();
    below_->setInterest(!tls_->established(), unsent);
  }

  void succeed() {
    timer_.cancel();
    Tls13Opened r;
    r.stream = std::make_unique<Tls13Stream>(loop_, std::move(below_), std::move(tls_));
    finish(std::move(r));
  }

  void fail(DialError kind, std::string message) {
    timer_.cancel();
    below_.reset();
    Tls13Opened r;
    r.failure = {kind, std::move(message)};
    finish(std::move(r));
  }

  void finish(Tls13Opened r) {
    auto done = std::move(done_);
    done(std::move(r));  // may destroy this
  }

  Loop& loop_;
  std::unique_ptr<Stream> below_;
  std::unique_ptr<ClientHandshake> tls_;
  Tls13Callback done_;
  Timer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

Tls13Stream::Tls13Stream(Loop& loop, std::unique_ptr<Stream> below, std::unique_ptr<ClientHandshake> tls)
    : LayeredStream(loop, std::move(below)), tls_(std::move(tls)) {}

bool Tls13Stream::hasBuffered() const {
  return !pending_.empty() || ended_ || !broken_.empty() || wholeRecord(tls_->unopened());
}

bool Tls13Stream::nextPlaintext() {
  for (;;) {
    auto p = tls_->read();
    if (!p) {
      broken_ = "tls: " + p.error().message;
      flushUnsent();  // the alert
      result_ = -EPROTO;
      return false;
    }
    if (p->end) {
      ended_ = true;
      result_ = 0;
      return false;
    }
    if (!p->needMore) {
      pending_ = p->data;
      return true;
    }
    auto space = tls_->inputSpace();
    ssize_t n = below().read(space.data(), space.size());
    if (n <= 0) {
      // An end without close_notify is an end too, as for the OpenSSL layer.
      result_ = n;
      return false;
    }
    tls_->received(size_t(n));
  }
}

ssize_t Tls13Stream::read(void* buf, size_t len) {
  if (!broken_.empty()) return -EPROTO;
  if (ended_) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < len) {
    if (pending_.empty() && ((got > 0 && recordExact_) || !nextPlaintext())) break;
    size_t n = std::min(pending_.size(), len - got);
    std::memcpy(out + got, pending_.data(), n);
    pending_ = pending_.subspan(n);
    got += n;
    if (recordExact_ && pending_.empty()) break;
  }
  // A key update we owe the server goes with the next chance to write.
  if (hasUnsent() && !flushUnsent() && broken_.empty()) broken_ = "tls: the connection broke";
  if (got > 0) return ssize_t(got);
  if (!broken_.empty()) return -EPROTO;
  return result_;
}

ssize_t Tls13Stream::write(const void* buf, size_t len) {
  if (!broken_.empty()) return -EPIPE;
  if (hasUnsent() && !flushUnsent()) return -EPIPE;
  auto taken = tls_->write({static_cast<const uint8_t*>(buf), len});
  if (!taken) {
    broken_ = "tls: " + taken.error().message;
    return -EPIPE;
  }
  if (!flushUnsent()) return -EPIPE;
  return *taken > 0 ? ssize_t(*taken) : -EAGAIN;
}

void Tls13Stream::shutdownWrite() {
  tls_->close();
  flushUnsent();
  refresh();
}

bool Tls13Stream::flushUnsent() {
  ssize_t error = 0;
  return flush(*tls_, below(), &error);
}

HandOver Tls13Stream::handOver() {
  HandOver h;
  auto out = tls_->output();
  h.unsent.assign(out.begin(), out.end());
  tls_->sent(out.size());
  h.plaintext.assign(pending_.begin(), pending_.end());
  pending_ = {};
  auto raw = tls_->unopened();
  h.received.assign(raw.begin(), raw.end());
  h.below = releaseBelow();
  return h;
}

std::unique_ptr<Dial> openTls13(Loop& loop, std::unique_ptr<Stream> below, ClientConfig config, Tls13Callback done) {
  return std::make_unique<Tls13Dial>(loop, std::move(below), std::move(config), std::move(done));
}

}  // namespace tvpn::proxy::tls13
