// The UDP flow table; its rules are listed in udp_flows.h. Per datagram: one
// index lookup and an LRU move, no allocation.
#include "proxy/stack/udp_flows.h"

#include <algorithm>

namespace tvpn::proxy::stack {
namespace {

constexpr int kSlotBits = 24;
constexpr uint64_t kSlotMask = (uint64_t(1) << kSlotBits) - 1;
constexpr uint16_t kDnsPort = 53;

}  // namespace

UdpFlows::UdpFlows(const UdpConfig& config)
    : cfg_(config), pool_(std::clamp<size_t>(config.maxFlows, 1, kSlotMask)),
      index_(std::clamp<size_t>(config.maxFlows, 1, kSlotMask)) {
  cfg_.maxFlows = std::clamp<size_t>(cfg_.maxFlows, 1, kSlotMask);
}

UdpFlows::Lookup UdpFlows::fromClient(const Packet& p, uint64_t nowMs) {
  FlowKey k{p.src, IpAddr{}, p.sport, 0};
  uint32_t slot = index_.find(k, [this](uint32_t s) -> const FlowKey& { return pool_[s].key; });
  if (slot != FlowIndex::kNone) {
    Entry& e = pool_[slot];
    if (e.state == State::Tombstone) return {Kind::Ended, e.id};
    touch(slot, nowMs);
    return {Kind::Existing, e.id};
  }
  uint64_t evicted = 0;
  if (live_ >= cfg_.maxFlows) {
    uint32_t victim = tail_;
    if (pool_[victim].state == State::Live) evicted = pool_[victim].id;
    freeSlot(victim);
  }
  slot = pool_.take();
  Entry& e = pool_[slot];
  e.key = k;
  e.id = (++counter_ << kSlotBits) | slot;
  e.state = State::Live;
  e.idleMs = p.dport == kDnsPort ? cfg_.dnsIdleMs : cfg_.idleMs;
  index_.insert(k, slot);
  ++live_;
  pushFront(slot);
  touch(slot, nowMs);
  return {Kind::New, e.id, evicted};
}

bool UdpFlows::fromRemote(uint64_t id, uint64_t nowMs) {
  Entry* e = byId(id);
  if (!e || e->state != State::Live) return false;
  touch(uint32_t(id & kSlotMask), nowMs);
  return true;
}

std::optional<UdpFlows::Client> UdpFlows::client(uint64_t id) const {
  const Entry* e = byId(id);
  if (!e || e->state != State::Live) return std::nullopt;
  return Client{e->key.src, e->key.sport};
}

void UdpFlows::end(uint64_t id, uint64_t nowMs) {
  Entry* e = byId(id);
  if (!e || e->state != State::Live) return;
  e->state = State::Tombstone;
  e->deadline = nowMs + cfg_.tombstoneMs;
}

void UdpFlows::touch(uint32_t slot, uint64_t nowMs) {
  Entry& e = pool_[slot];
  e.deadline = nowMs + e.idleMs;
  if (head_ == slot) return;
  unlink(slot);
  pushFront(slot);
}

void UdpFlows::unlink(uint32_t slot) {
  Entry& e = pool_[slot];
  if (e.prev != FlowIndex::kNone) pool_[e.prev].next = e.next; else head_ = e.next;
  if (e.next != FlowIndex::kNone) pool_[e.next].prev = e.prev; else tail_ = e.prev;
  e.prev = e.next = FlowIndex::kNone;
}

void UdpFlows::pushFront(uint32_t slot) {
  Entry& e = pool_[slot];
  e.prev = FlowIndex::kNone;
  e.next = head_;
  if (head_ != FlowIndex::kNone) pool_[head_].prev = slot;
  head_ = slot;
  if (tail_ == FlowIndex::kNone) tail_ = slot;
}

void UdpFlows::freeSlot(uint32_t slot) {
  Entry& e = pool_[slot];
  index_.erase(e.key, slot);
  unlink(slot);
  e.state = State::Free;
  pool_.give(slot);
  --live_;
}

UdpFlows::Entry* UdpFlows::byId(uint64_t id) {
  return const_cast<Entry*>(static_cast<const UdpFlows*>(this)->byId(id));
}

const UdpFlows::Entry* UdpFlows::byId(uint64_t id) const {
  uint64_t slot = id & kSlotMask;
  if (slot >= pool_.size() || pool_[slot].state == State::Free || pool_[slot].id != id) return nullptr;
  return &pool_[slot];
}

}  // namespace tvpn::proxy::stack
