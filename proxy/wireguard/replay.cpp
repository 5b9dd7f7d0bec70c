#include "proxy/wireguard/replay.h"

#include <algorithm>

namespace tvpn::wireguard {

bool ReplayWindow::accept(uint64_t counter, uint64_t limit) {
  if (counter >= limit) return false;
  uint64_t word = counter / 64;
  if (counter > greatest_) {
    uint64_t current = greatest_ / 64;
    uint64_t clear = std::min(word - current, kWords);
    for (uint64_t i = 1; i <= clear; ++i) words_[(current + i) % kWords] = 0;
    greatest_ = counter;
  } else if (greatest_ - counter >= kWindowSize) {
    return false;
  }
  uint64_t bit = uint64_t(1) << (counter % 64);
  uint64_t& w = words_[word % kWords];
  if (w & bit) return false;
  w |= bit;
  return true;
}

}  // namespace tvpn::wireguard
