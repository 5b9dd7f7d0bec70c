#include "proxy/inbound/tun_dns.h"

#include <cerrno>

namespace tvpn::proxy {
namespace {

constexpr auto kQueryLimit = std::chrono::seconds(5);  // resolvers retry after about as long
constexpr size_t kMaxMessage = 65535;

}  // namespace

DnsOverTcp::DnsOverTcp(Loop& loop, std::string query, Answer done) : loop_(loop), done_(std::move(done)) {
  out_.push_back(char(query.size() >> 8));
  out_.push_back(char(query.size()));
  out_ += query;
}

void DnsOverTcp::start(Outbound& out, const Destination& server) {
  timer_ = loop_.after(kQueryLimit, [this] { end(""); });
  dial_ = out.connectTcp(server, [this](DialResult r) { onDialed(std::move(r)); });
}

void DnsOverTcp::onDialed(DialResult r) {
  dial_.reset();
  if (!r.ok()) return end("");
  stream_ = std::move(r.stream);
  in_ = std::move(r.early);
  stream_->setReadyHandler([this](bool rd, bool wr, bool failed) { onReady(rd, wr, failed); });
  stream_->setInterest(true, true);
}

void DnsOverTcp::onReady(bool readable, bool writable, bool failed) {
  if (writable && !out_.empty()) {
    ssize_t n = stream_->write(out_.data(), out_.size());
    if (n < 0 && n != -EAGAIN) return end("");
    if (n > 0) out_.erase(0, size_t(n));
  }
  if (readable) {
    char buf[4096];
    ssize_t n;
    while ((n = stream_->read(buf, sizeof buf)) > 0 && in_.size() < kMaxMessage + 2) in_.append(buf, size_t(n));
    if (in_.size() >= 2) {
      size_t len = size_t(uint8_t(in_[0])) << 8 | uint8_t(in_[1]);
      if (in_.size() >= 2 + len) return end(in_.substr(2, len));
    }
    if (n == 0 || (n < 0 && n != -EAGAIN)) return end("");
  }
  if (failed) return end("");
  stream_->setInterest(true, !out_.empty());
}

void DnsOverTcp::end(const std::string& answer) {
  auto done = std::move(done_);
  if (done) done(this, answer);  // destroys this
}

}  // namespace tvpn::proxy
