#include "proxy/outbound/vless_vision_filter.h"

#include <algorithm>

namespace tvpn::proxy::vision {
namespace {

constexpr uint8_t kHandshake = 0x16, kApplicationData = 0x17;
constexpr uint8_t kClientHello = 1, kServerHello = 2;
constexpr size_t kRecordHeader = 5, kMessageHeader = 4;
constexpr uint16_t kSupportedVersions = 43, kTls13 = 0x0304;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// 0x16 0x03 0x01..0x03: a handshake record as TLS 1.0 to 1.3 send one.
bool handshakeRecord(std::span<const uint8_t> b) {
  return b.size() >= 3 && b[0] == kHandshake && b[1] == 3 && b[2] >= 1 && b[2] <= 3;
}

bool startsWithApplicationData(std::span<const uint8_t> b) {
  return b.size() >= 3 && b[0] == kApplicationData && b[1] == 3 && b[2] == 3;
}

// A ServerHello message's body (RFC 8446 4.1.3): does it select TLS 1.3?
bool selectsTls13(std::span<const uint8_t> body) {
  size_t at = 2 + 32;  // legacy_version, random
  if (body.size() < at + 1) return false;
  at += 1 + body[at];           // legacy_session_id_echo
  at += 2 + 1;                  // cipher_suite, legacy_compression_method
  if (body.size() < at + 2) return false;
  size_t end = std::min(body.size(), at + 2 + be16(&body[at]));
  for (at += 2; at + 4 <= end;) {
    uint16_t type = be16(&body[at]), len = be16(&body[at + 2]);
    at += 4;
    if (at + len > end) return false;
    if (type == kSupportedVersions) return len == 2 && be16(&body[at]) == kTls13;
    at += len;
  }
  return false;
}

}  // namespace

size_t wholeRecords(std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (bytes.size() - at >= kRecordHeader) {
    size_t len = kRecordHeader + be16(&bytes[at + 3]);
    if (bytes.size() - at < len) break;
    at += len;
  }
  return at;
}

void RecordCursor::advance(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (left_ > 0) {
      size_t n = std::min(left_, bytes.size());
      left_ -= n;
      bytes = bytes.subspan(n);
      continue;
    }
    head_[got_++] = bytes[0];
    bytes = bytes.subspan(1);
    if (got_ == kRecordHeader) {
      left_ = be16(&head_[3]);
      got_ = 0;
    }
  }
}

size_t RecordCursor::untilBoundary(std::span<const uint8_t> next) const {
  RecordCursor c = *this;
  for (size_t at = 0; at < next.size();) {
    size_t n = c.left_ > 0 ? std::min(c.left_, next.size() - at) : 1;
    c.advance(next.subspan(at, n));
    at += n;
    if (c.atBoundary()) return at;
  }
  return next.size();
}

void TrafficFilter::observe(Direction d, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (d == Direction::Up) observeUp(bytes);
  else observeDown(bytes);
}

void TrafficFilter::observeUp(std::span<const uint8_t> bytes) {
  if (upDone_) return;
  size_t want = kRecordHeader + 1;
  up_.append(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), want - up_.size())));
  auto b = std::span(reinterpret_cast<const uint8_t*>(up_.data()), up_.size());
  bool notTls = b.size() >= 3 && !handshakeRecord(b);
  if (!notTls && b.size() < want) return;
  upDone_ = true;
  if (inner_ == Inner::Unknown) inner_ = !notTls && b[kRecordHeader] == kClientHello ? Inner::ClientHello : Inner::NotTls;
  std::string().swap(up_);
}

void TrafficFilter::observeDown(std::span<const uint8_t> bytes) {
  if (downDone_) return;
  auto finish = [this](Inner result) {
    inner_ = result;
    downDone_ = true;
    std::string().swap(down_);
  };
  // The server spoke first, or the client's bytes were not TLS.
  if (inner_ != Inner::ClientHello) return finish(inner_ == Inner::Unknown ? Inner::NotTls : inner_);
  constexpr size_t head = kRecordHeader + kMessageHeader;
  auto total = [](std::span<const uint8_t> b) { return head + (static_cast<size_t>(b[6]) << 16 | be16(&b[7])); };
  while (!bytes.empty()) {
    auto b = std::span(reinterpret_cast<const uint8_t*>(down_.data()), down_.size());
    size_t want = b.size() < head ? head : total(b);
    size_t n = std::min(bytes.size(), want - b.size());
    down_.append(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    b = std::span(reinterpret_cast<const uint8_t*>(down_.data()), down_.size());
    if (b.size() >= 3 && !handshakeRecord(b)) return finish(Inner::OtherTls);
    if (b.size() < head) continue;
    if (b[kRecordHeader] != kServerHello || total(b) > kHelloMax) return finish(Inner::OtherTls);
    if (b.size() == total(b)) return finish(selectsTls13(b.subspan(head)) ? Inner::Tls13 : Inner::OtherTls);
  }
}

Decision TrafficFilter::decide(Direction d, std::span<const uint8_t> bytes, bool mayGoDirect) {
  observe(d, bytes);
  bool appData = startsWithApplicationData(bytes);
  switch (inner_) {
    case Inner::Tls13:
      if (appData && mayGoDirect) {
        if (size_t take = wholeRecords(bytes); take > 0) return {Command::Direct, take, false};
      }
      return {Command::Continue, bytes.size(), !appData};
    case Inner::OtherTls:
      return {appData ? Command::End : Command::Continue, bytes.size(), !appData};
    case Inner::NotTls: return {Command::End, bytes.size(), false};
    case Inner::Unknown:
    case Inner::ClientHello: break;
  }
  if (++padded_[static_cast<int>(d)] > kFilterWrites) return {Command::End, bytes.size(), false};
  return {Command::Continue, bytes.size(), true};
}

}  // namespace tvpn::proxy::vision
