#pragma once
// A fixed-size open-addressing index from FlowKey to a slot number in the
// owner's pool (linear probing, backward-shift deletion). Its memory is
// taken once at construction; lookups and updates allocate nothing.
#include <cstdint>
#include <vector>

#include "proxy/stack/ip.h"

namespace tvpn::proxy::stack {

class FlowIndex {
 public:
  static constexpr uint32_t kNone = 0xffffffffu;

  // Room for `capacity` keys at a load factor of at most one half.
  explicit FlowIndex(size_t capacity) {
    size_t n = 16;
    while (n < capacity * 2) n *= 2;
    slots_.assign(n, Slot{0, kNone});
    mask_ = n - 1;
  }

  // `keyOf(slot)` returns the key stored in the owner's pool at `slot`.
  template <class KeyOf>
  uint32_t find(const FlowKey& k, KeyOf&& keyOf) const {
    uint32_t h = hashKey(k);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.index == kNone) return kNone;
      if (s.hash == h && keyOf(s.index) == k) return s.index;
    }
  }

  // The key must not be present yet.
  void insert(const FlowKey& k, uint32_t index) {
    uint32_t h = hashKey(k);
    size_t i = h & mask_;
    while (slots_[i].index != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{h, index};
  }

  void erase(const FlowKey& k, uint32_t index) {
    size_t i = hashKey(k) & mask_;
    while (slots_[i].index != index) {
      if (slots_[i].index == kNone) return;
      i = (i + 1) & mask_;
    }
    // Shift back the entries that probed past the hole.
    for (size_t j = (i + 1) & mask_; slots_[j].index != kNone; j = (j + 1) & mask_) {
      size_t home = slots_[j].hash & mask_;
      bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!between) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{0, kNone};
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t index;
  };
  std::vector<Slot> slots_;
  size_t mask_;
};

}  // namespace tvpn::proxy::stack
