#pragma once
// A bounds-checked big-endian reader: reading past the end yields zeros and
// marks the reader as failed, so parsers check ok() once at the end of a step
// instead of before every field.
#include <cstdint>
#include <string_view>

#include "proxy/sniff/sniff.h"

namespace tvpn::proxy::sniff {

class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}

  bool ok() const { return ok_; }
  bool done() const { return pos_ >= d_.size(); }
  size_t left() const { return ok_ ? d_.size() - pos_ : 0; }

  uint8_t u8() { return take(1) ? uint8_t(d_[pos_ - 1]) : 0; }
  uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
  uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
  // QUIC variable-length integer (RFC 9000, 16).
  uint64_t varint() {
    uint8_t first = u8();
    size_t n = size_t(1) << (first >> 6);
    uint64_t v = first & 0x3f;
    for (size_t i = 1; i < n; ++i) v = v << 8 | u8();
    return v;
  }
  std::string_view bytes(uint64_t n) {
    if (!take(n)) return {};
    return d_.substr(pos_ - size_t(n), size_t(n));
  }
  void skip(uint64_t n) { take(n); }
  Reader sub(uint64_t n) {
    std::string_view b = bytes(n);
    Reader r(b);
    r.ok_ = ok_;
    return r;
  }
  size_t pos() const { return pos_; }

 private:
  bool take(uint64_t n) {
    if (!ok_ || n > d_.size() - pos_) {
      ok_ = false;
      pos_ = d_.size();
      return false;
    }
    pos_ += size_t(n);
    return true;
  }
  std::string_view d_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// "More bytes may tell", as long as the sniffer still looks at more.
inline Sniffed needMore(size_t seen = 0) { return {seen < kMaxSniffBytes ? Status::NeedMore : Status::NotThis, {}}; }

}  // namespace tvpn::proxy::sniff
