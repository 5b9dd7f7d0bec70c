#pragma once
// The sliding window of received transport counters: a ring of 64-bit words
// (RFC 6479), so a jump ahead clears whole words and nothing ever shifts.
// Counters more than kWindowSize below the greatest seen are refused. Check
// only after the packet authenticated, or forged counters move the window.
#include <array>
#include <cstdint>

namespace tvpn::wireguard {

class ReplayWindow {
 public:
  static constexpr uint64_t kBits = 2048;
  static constexpr uint64_t kWindowSize = kBits - 64;

  // Records `counter` and returns true when it was not seen and is in range.
  bool accept(uint64_t counter, uint64_t limit);
  void reset() { *this = ReplayWindow(); }

 private:
  static constexpr uint64_t kWords = kBits / 64;
  std::array<uint64_t, kWords> words_{};
  uint64_t greatest_ = 0;
};

}  // namespace tvpn::wireguard
