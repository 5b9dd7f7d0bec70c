#pragma once
// The Vision flow's framing: the first bytes of each direction travel as
// padded blocks inside the outer TLS, so that an observer cannot read the
// inner handshake's record sizes off the outer records; then the sender
// ends the padding and either stays in the outer TLS unpadded ("end") or
// steps out of it and sends the inner TLS records as they are ("direct").
// Both directions, and our test server, use this one codec.
//
// A block (big-endian lengths):
//   [16 bytes: the user's id, on the first block of a direction only]
//   command        1   0 continue, 1 end, 2 direct
//   content length 2
//   padding length 2
//   content, then padding
// After a block whose command is end or direct, the direction carries the
// bytes as they are.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "proxy/outbound/vnext.h"

namespace tvpn::proxy::vision {

enum class Command : uint8_t { Continue = 0, End = 1, Direct = 2 };

constexpr size_t kHeaderSize = 5;
// A block is at most this long, id and header included, as servers read it.
constexpr size_t kBlockMax = 8192;
constexpr size_t kContentMax = kBlockMax - 16 - kHeaderSize;

// The padding for `content` bytes: while the inner handshake runs (long),
// short contents grow to 900 bytes and more, so that hello and certificate
// sizes vanish; otherwise a little. `random` picks within the range; the
// block never grows past kBlockMax.
size_t paddingLength(size_t content, bool longPadding, uint32_t random);

class Padder {
 public:
  explicit Padder(const UserId& id) : id_(id) {}
  // Appends `content` (at most kContentMax bytes) as one block.
  void append(std::string& out, std::span<const uint8_t> content, Command command, bool longPadding);

 private:
  UserId id_;
  bool first_ = true;
};

// Reads one direction's blocks. Every byte fed is consumed: content goes
// to the sink, padding is dropped, and bytes after an end or direct block
// go to the sink as they are. A reader that must stop at the end of the
// last block (direct: what follows is not in the outer TLS) reads no more
// than wants() at a time.
class Unpadder {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void onContent(std::span<const uint8_t> bytes) = 0;
    // At the end of the block that ended the padding (End or Direct).
    virtual void onFinal(Command command) = 0;
  };

  explicit Unpadder(const UserId& id) : id_(id) {}

  Status feed(std::span<const uint8_t> in, Sink& sink);
  // Bytes left in the current part of the block; SIZE_MAX after the last.
  size_t wants() const;
  bool done() const { return part_ == Part::After; }
  // Nothing of a block read yet: an end of stream here cuts nothing.
  bool betweenBlocks() const { return (part_ == Part::Id || part_ == Part::Header) && got_ == 0; }

 private:
  enum class Part { Id, Header, Content, Padding, After };
  Status endOfPart(Sink& sink);

  UserId id_;
  Part part_ = Part::Id;
  uint8_t head_[16];  // the id, then the header
  size_t got_ = 0;    // of the current part
  size_t left_ = 0;   // of content or padding
  Command command_ = Command::Continue;
  size_t padding_ = 0;
};

}  // namespace tvpn::proxy::vision
