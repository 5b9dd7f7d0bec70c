#pragma once
// Entries of a flow table in one vector, reused through a free list. Both
// are reserved up to the cap at construction: taking and giving back slots
// allocates nothing.
#include <cstdint>
#include <vector>

namespace tvpn::proxy::stack {

template <class Entry>
class SlotPool {
 public:
  explicit SlotPool(size_t cap) {
    entries_.reserve(cap);
    free_.reserve(cap);
  }

  // A slot holding a fresh Entry; the caller keeps within the cap.
  uint32_t take() {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      entries_[slot] = Entry{};
    } else {
      slot = uint32_t(entries_.size());
      entries_.emplace_back();
    }
    return slot;
  }
  void give(uint32_t slot) { free_.push_back(slot); }

  Entry& operator[](uint32_t slot) { return entries_[slot]; }
  const Entry& operator[](uint32_t slot) const { return entries_[slot]; }
  uint32_t size() const { return uint32_t(entries_.size()); }
  const Entry* data() const { return entries_.data(); }

 private:
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
};

}  // namespace tvpn::proxy::stack
