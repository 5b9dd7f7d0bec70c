#pragma once
// The random choices of a shape. Per connection (GREASE values, a permuted
// extension order, the bytes of GREASE ECH) they are seeded with the
// hello's random and come from HMAC-SHA256 under a key drawn once per
// process: a retry after a HelloRetryRequest carries the same random and
// so makes the same choices, while an observer who sees the random cannot
// predict them. Per outbound ("random", "randomized") the seed is random.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tvpn::proxy::tls13::shapes {

class Dice {
 public:
  // Empty when there is no randomness to draw from.
  static std::optional<Dice> seeded(const std::array<uint8_t, 32>& seed);
  static std::optional<Dice> fresh();
  // Uniform in [0, n), n > 0.
  uint32_t below(uint32_t n);
  std::vector<uint8_t> bytes(size_t n);
  // One of the 16 GREASE values of RFC 8701.
  uint16_t grease();

 private:
  Dice(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 32>& seed) : key_(key), seed_(seed) {}
  uint8_t next();
  const std::array<uint8_t, 32>& key_;
  std::array<uint8_t, 32> seed_;
  std::array<uint8_t, 32> block_{};
  size_t used_ = 32;
  uint32_t counter_ = 0;
};

}  // namespace tvpn::proxy::tls13::shapes
