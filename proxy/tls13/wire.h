#pragma once
// Writing TLS's wire forms: big-endian numbers and vectors behind a 1-, 2-
// or 3-byte length (RFC 8446, 3.4). open() starts a vector and returns a
// mark that close() fills in with the length written since. Below it, the
// pieces of a ClientHello that every hello shape writes alike. Reading uses
// the bounds-checked reader of proxy/sniff/reader.h.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

  // Bytes, or 16-bit values, behind a width-byte length.
  void opaque(int width, std::span<const uint8_t> b) {
    auto m = open(width);
    bytes(b);
    close(m);
  }
  void opaque(int width, std::string_view b) {
    auto m = open(width);
    bytes(b);
    close(m);
  }
  void u16s(int width, std::span<const uint16_t> values) {
    auto m = open(width);
    for (uint16_t v : values) u16(v);
    close(m);
  }

  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

// The ClientHello's type, its length (the mark to close once the message
// is written), legacy_version, random and legacy_session_id.
inline WireWriter::Mark clientHelloHead(WireWriter& w, std::span<const uint8_t, 32> random,
                                        std::span<const uint8_t, 32> sessionId) {
  w.u8(1);  // client_hello
  auto message = w.open(3);
  w.u16(0x0303);
  w.bytes(random);
  w.opaque(1, sessionId);
  return message;
}

// Extension bodies (RFC 6066, 3; RFC 7301, 3.1; RFC 8446, 4.2.8).
inline void serverNameList(WireWriter& w, std::string_view hostName) {
  auto list = w.open(2);
  w.u8(0);  // host_name
  w.opaque(2, hostName);
  w.close(list);
}
inline void protocolNameList(WireWriter& w, const std::vector<std::string>& names) {
  auto list = w.open(2);
  for (const auto& n : names) w.opaque(1, n);
  w.close(list);
}
inline void keyShareEntry(WireWriter& w, uint16_t group, std::span<const uint8_t> exchange) {
  w.u16(group);
  w.opaque(2, exchange);
}

}  // namespace tvpn::proxy::tls13
