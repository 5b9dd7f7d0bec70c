#pragma once
// Writing TLS's wire forms: big-endian numbers and vectors behind a 1-, 2-
// or 3-byte length (RFC 8446, 3.4). open() starts a vector and returns a
// mark that close() fills in with the length written since. Reading uses
// the bounds-checked reader of proxy/sniff/reader.h.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tvpn::proxy::tls13 {

class WireWriter {
 public:
  explicit WireWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    u8(uint8_t(v >> 8));
    u8(uint8_t(v));
  }
  void u24(uint32_t v) {
    u8(uint8_t(v >> 16));
    u16(uint16_t(v));
  }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void bytes(std::string_view b) { out_.insert(out_.end(), b.begin(), b.end()); }

  struct Mark {
    size_t at;
    int width;
  };
  Mark open(int width) {
    Mark m{out_.size(), width};
    out_.insert(out_.end(), size_t(width), 0);
    return m;
  }
  void close(Mark m) {
    size_t n = out_.size() - m.at - size_t(m.width);
    for (int i = m.width - 1; i >= 0; --i, n >>= 8) out_[m.at + size_t(i)] = uint8_t(n);
  }

  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace tvpn::proxy::tls13
