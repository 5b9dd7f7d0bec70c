#pragma once
// What Vision learns from the tunnelled connection's first bytes, and what
// each padded write does with it. One filter per connection sees both
// directions: the client's bytes (up) and the server's (down), as the
// applications wrote them (after unpadding on the side that reads).
//
// - Up: a first record that is a TLS handshake record holding a
//   ClientHello means the inner traffic is TLS; anything else means it
//   is not.
// - Down: the first record must then hold a ServerHello; its
//   supported_versions extension selecting 0x0304 means TLS 1.3 (a
//   HelloRetryRequest says the same). Any other ServerHello is older TLS.
// - A write, while its direction pads:
//   * TLS 1.3 and the write starts with an application data record: the
//     whole records at its front go in a "direct" block and the writer
//     steps out of the outer TLS after them (only where the writer may;
//     our client goes direct when the server does, see vless_vision_stream.h);
//   * older TLS: padded until application data starts, which goes in an
//     "end" block; not TLS: "end" at once; the direction then stays in the
//     outer TLS unpadded;
//   * still unknown after kFilterWrites padded writes: "end".
//   Handshake records get long padding, application data short.
// The ServerHello is kept only up to kHelloMax bytes; a longer one counts
// as older TLS, which costs speed, never correctness.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proxy/outbound/vless_vision.h"

namespace tvpn::proxy::vision {

enum class Direction { Up = 0, Down = 1 };
enum class Inner { Unknown, ClientHello, Tls13, OtherTls, NotTls };

struct Decision {
  Command command;
  size_t take;  // bytes of the write that go in this block
  bool longPadding;
};

class TrafficFilter {
 public:
  static constexpr int kFilterWrites = 8;
  static constexpr size_t kHelloMax = 4096;

  // Bytes of one direction, in order (both directions, any cut).
  void observe(Direction d, std::span<const uint8_t> bytes);
  // For a write of `bytes` while `d` pads; observes them first.
  Decision decide(Direction d, std::span<const uint8_t> bytes, bool mayGoDirect);
  Inner inner() const { return inner_; }

 private:
  void observeUp(std::span<const uint8_t> bytes);
  void observeDown(std::span<const uint8_t> bytes);

  Inner inner_ = Inner::Unknown;
  std::string up_, down_;  // the first bytes, while they decide
  bool upDone_ = false, downDone_ = false;
  int padded_[2] = {0, 0};
};

// The length of the whole TLS records at the front of `bytes`.
size_t wholeRecords(std::span<const uint8_t> bytes);

// Follows the TLS records in one direction's bytes, fed in any cut: where
// a record ends, so that a writer can step out of the outer TLS there.
class RecordCursor {
 public:
  void advance(std::span<const uint8_t> bytes);
  bool atBoundary() const { return got_ == 0 && left_ == 0; }
  // How many of `next` bytes reach the end of the current record (all of
  // them when it does not end within them).
  size_t untilBoundary(std::span<const uint8_t> next) const;

 private:
  uint8_t head_[5] = {};
  size_t got_ = 0;   // of the current record's header
  size_t left_ = 0;  // of its body
};

}  // namespace tvpn::proxy::vision
