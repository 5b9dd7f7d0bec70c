#include "proxy/outbound/vless_vision_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvpn::proxy {
namespace {

constexpr size_t kReadChunk = 16 * 1024;

}  // namespace

VisionStream::VisionStream(Loop& loop, std::unique_ptr<tls13::Tls13Stream> tls, const UserId& id, std::string request,
                           std::shared_ptr<ServerRefusal> refusal, ServerAddress server)
    : LayeredStream(loop, std::move(tls)), padder_(id), unpadder_(id), out_(std::move(request)),
      response_(std::move(refusal), std::move(server)) {
  // The header goes at once, with an empty block, so that protocols
  // where the server speaks first work and the header's size is hidden.
  padder_.append(out_, {}, vision::Command::Continue, true);
  static_cast<tls13::Tls13Stream&>(below()).setRecordExact(true);
  flushUnsent();
  refresh();
}

int VisionStream::kernelSocket() const { return inbox_.empty() && !hasUnsent() ? socket_ : -1; }

Fd VisionStream::takeSocket() { return kernelSocket() >= 0 ? below().takeSocket() : Fd(); }

ssize_t VisionStream::fail(std::string why) {
  if (broken_.empty()) broken_ = std::move(why);
  return -EPROTO;
}

ssize_t VisionStream::takeInbox(void* buf, size_t len) {
  size_t n = std::min(len, inbox_.size());
  std::memcpy(buf, inbox_.data(), n);
  inbox_.erase(0, n);
  return static_cast<ssize_t>(n);
}

ssize_t VisionStream::read(void* buf, size_t len) {
  if (!broken_.empty()) return -EPROTO;
  if (!inbox_.empty()) return takeInbox(buf, len);
  if (!response_.done()) {
    ssize_t r = response_.read(below());
    if (r <= 0) return r;
  }
  while (down_ == Mode::Padding && !holdingReads() && inbox_.empty()) {
    ssize_t r = readPadded();
    if (r <= 0) return r;
  }
  if (!broken_.empty()) return -EPROTO;
  if (!inbox_.empty()) return takeInbox(buf, len);
  if (holdingReads()) return -EAGAIN;  // the socket is ours once our last block went out
  return below().read(buf, len);   // TLS after "end", the socket after "direct"
}

// One read from TLS into the unpadder, never past the part of the block
// it is in (a "direct" block must end exactly); > 0 when it moved.
ssize_t VisionStream::readPadded() {
  uint8_t chunk[kReadChunk];
  ssize_t n = below().read(chunk, std::min(sizeof chunk, unpadder_.wants()));
  if (n == 0) return unpadder_.betweenBlocks() ? 0 : -ECONNRESET;
  if (n < 0) return n;
  if (auto s = unpadder_.feed({chunk, static_cast<size_t>(n)}, *this); !s) return fail(s.error().message);
  return n;
}

void VisionStream::onContent(std::span<const uint8_t> bytes) {
  if (down_ == Mode::Padding) filter_.observe(vision::Direction::Down, bytes);
  inbox_.append(bytes.begin(), bytes.end());
}

void VisionStream::onFinal(vision::Command command) {
  if (command == vision::Command::End) {
    down_ = Mode::Plain;
    return;
  }
  if (up_ == Mode::Plain) {
    fail("vision: the server stepped out of TLS after our padding had ended");
    return;
  }
  following_ = true;
  if (upRecords_.atBoundary()) follow();
}

// Our "direct" block, at the end of an inner record.
void VisionStream::follow() {
  following_ = false;
  padder_.append(out_, {}, vision::Command::Direct, false);
  switching_ = true;
  flushUnsent();
}

std::pair<bool, bool> VisionStream::belowInterest() const {
  // While the server's raw bytes wait, TLS must not be asked to read them.
  return {wantsRead() && !holdingReads(), wantsWrite() || hasUnsent()};
}

ssize_t VisionStream::write(const void* buf, size_t len) {
  if (!broken_.empty()) return -EPROTO;
  if (hasUnsent()) {
    if (!flushUnsent()) return -EPIPE;
    if (hasUnsent()) return -EAGAIN;
  }
  if (up_ != Mode::Padding) return below().write(buf, len);
  auto bytes = std::span(static_cast<const uint8_t*>(buf), std::min(len, vision::kContentMax));
  if (following_) bytes = bytes.first(upRecords_.untilBoundary(bytes));
  auto decision = filter_.decide(vision::Direction::Up, bytes, false);
  if (down_ == Mode::Plain) decision.command = vision::Command::End;  // the server will not go direct
  if (following_) decision.command = vision::Command::Continue;      // our "direct" comes next
  auto taken = bytes.first(decision.take);
  padder_.append(out_, taken, decision.command, decision.longPadding);
  upRecords_.advance(taken);
  if (decision.command == vision::Command::End) up_ = Mode::Plain;
  if (following_ && upRecords_.atBoundary()) follow();
  if (!flushUnsent()) return -EPIPE;
  return static_cast<ssize_t>(decision.take);
}

bool VisionStream::flushUnsent() {
  while (sent_ < out_.size()) {
    ssize_t n = below().write(out_.data() + sent_, out_.size() - sent_);
    if (n == -EAGAIN) return true;
    if (n <= 0) return false;
    sent_ += static_cast<size_t>(n);
  }
  out_.clear();
  sent_ = 0;
  if (switching_) {
    stepOut();
    if (!broken_.empty()) return false;
    return flushUnsent();  // the sealed records TLS had not written yet
  }
  if (shutPending_) below().shutdownWrite();
  shutPending_ = false;
  return true;
}

// TLS took our "direct" block: take its socket and what it holds.
void VisionStream::stepOut() {
  switching_ = false;
  auto h = static_cast<tls13::Tls13Stream&>(below()).handOver();
  if (!h.plaintext.empty()) {
    fail("vision: the server sent TLS data after going direct");
    return;
  }
  out_ = std::move(h.unsent);
  inbox_ += h.received;
  socket_ = h.below->kernelSocket();
  retired_ = replaceBelow(std::move(h.below));
  up_ = down_ = Mode::Raw;
}

void VisionStream::shutdownWrite() {
  if (hasUnsent()) shutPending_ = true;
  else below().shutdownWrite();
}

}  // namespace tvpn::proxy
