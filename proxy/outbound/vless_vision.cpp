#include "proxy/outbound/vless_vision.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "common/format.h"

namespace tvpn::proxy::vision {
namespace {

constexpr size_t kLongFloor = 900, kLongSpread = 500, kShortSpread = 256;

void putLength(std::string& out, size_t n) {
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n & 0xFF);
}

}  // namespace

size_t paddingLength(size_t content, bool longPadding, uint32_t random) {
  size_t padding = longPadding && content < kLongFloor ? kLongFloor - content + random % kLongSpread
                                                       : random % kShortSpread;
  size_t room = kBlockMax - 16 - kHeaderSize - std::min(content, kContentMax);
  return std::min(padding, room);
}

void Padder::append(std::string& out, std::span<const uint8_t> content, Command command, bool longPadding) {
  content = content.first(std::min(content.size(), kContentMax));
  uint32_t random = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random);
  size_t padding = paddingLength(content.size(), longPadding, random);
  if (first_) out.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  first_ = false;
  out += static_cast<char>(command);
  putLength(out, content.size());
  putLength(out, padding);
  out.append(reinterpret_cast<const char*>(content.data()), content.size());
  out.append(padding, '\0');  // hidden by the outer TLS like the rest
}

size_t Unpadder::wants() const {
  switch (part_) {
    case Part::Id: return id_.size() - got_;
    case Part::Header: return kHeaderSize - got_;
    case Part::Content:
    case Part::Padding: return left_;
    case Part::After: break;
  }
  return SIZE_MAX;
}

Status Unpadder::feed(std::span<const uint8_t> in, Sink& sink) {
  while (!in.empty()) {
    size_t n = std::min(in.size(), wants());
    switch (part_) {
      case Part::Id:
      case Part::Header:
        std::memcpy(head_ + got_, in.data(), n);
        got_ += n;
        break;
      case Part::Content:
        sink.onContent(in.first(n));
        left_ -= n;
        break;
      case Part::Padding: left_ -= n; break;
      case Part::After: sink.onContent(in); return {};
    }
    in = in.subspan(n);
    if (wants() == 0)
      if (auto s = endOfPart(sink); !s) return s;
  }
  return {};
}

Status Unpadder::endOfPart(Sink& sink) {
  switch (part_) {
    case Part::Id:
      if (std::memcmp(head_, id_.data(), id_.size()) != 0) return Error{"vision: the padding does not start with our id"};
      part_ = Part::Header;
      got_ = 0;
      return {};
    case Part::Header:
      if (head_[0] > static_cast<uint8_t>(Command::Direct)) return errorf("vision: unknown command %d", static_cast<int>(head_[0]));
      command_ = static_cast<Command>(head_[0]);
      left_ = static_cast<size_t>(head_[1]) << 8 | head_[2];
      padding_ = static_cast<size_t>(head_[3]) << 8 | head_[4];
      part_ = Part::Content;
      break;
    case Part::Content:
      left_ = padding_;
      part_ = Part::Padding;
      break;
    case Part::Padding: break;
    case Part::After: return {};
  }
  // A part may be empty: move on until one wants bytes.
  if (part_ == Part::Content && left_ == 0) {
    left_ = padding_;
    part_ = Part::Padding;
  }
  if (part_ == Part::Padding && left_ == 0) {
    if (command_ == Command::Continue) {
      part_ = Part::Header;
      got_ = 0;
    } else {
      part_ = Part::After;
      sink.onFinal(command_);
    }
  }
  return {};
}

}  // namespace tvpn::proxy::vision
