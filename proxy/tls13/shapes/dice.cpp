#include "proxy/tls13/shapes/dice.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

namespace tvpn::proxy::tls13::shapes {
namespace {

const std::optional<std::array<uint8_t, 32>>& processKey() {
  static const std::optional<std::array<uint8_t, 32>> key = []() -> std::optional<std::array<uint8_t, 32>> {
    std::array<uint8_t, 32> k{};
    if (RAND_bytes(k.data(), int(k.size())) != 1) return std::nullopt;
    return k;
  }();
  return key;
}

}  // namespace

std::optional<Dice> Dice::seeded(const std::array<uint8_t, 32>& seed) {
  const auto& key = processKey();
  if (!key) return std::nullopt;
  return Dice(*key, seed);
}

std::optional<Dice> Dice::fresh() {
  std::array<uint8_t, 32> seed{};
  if (RAND_bytes(seed.data(), int(seed.size())) != 1) return std::nullopt;
  return seeded(seed);
}

uint8_t Dice::next() {
  if (used_ == block_.size()) {
    uint8_t input[36];
    std::copy(seed_.begin(), seed_.end(), input);
    for (int i = 0; i < 4; ++i) input[32 + i] = uint8_t(counter_ >> (24 - 8 * i));
    ++counter_;
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), int(key_.size()), input, sizeof input, block_.data(), &length);
    used_ = 0;
  }
  return block_[used_++];
}

uint32_t Dice::below(uint32_t n) {
  // Rejection sampling: no value is likelier than another.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  for (;;) {
    uint32_t v = uint32_t(next()) << 24 | uint32_t(next()) << 16 | uint32_t(next()) << 8 | next();
    if (v < limit) return v % n;
  }
}

std::vector<uint8_t> Dice::bytes(size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = next();
  return out;
}

uint16_t Dice::grease() {
  uint16_t nibble = uint16_t(below(16));
  return uint16_t(0x0a0a | nibble << 12 | nibble << 4);
}

}  // namespace tvpn::proxy::tls13::shapes
