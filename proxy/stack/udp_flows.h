#pragma once
// UDP flows from the TUN. One flow per client socket (source address and
// port): endpoint-independent mapping, the destination travels with each
// datagram. The engine keeps per flow whatever carries it (a socket, an
// association); this table decides when a flow lives and dies.
//
// - Idle time-outs count from the last datagram in either direction: short
//   for DNS (a first datagram to port 53), minutes for the rest (RFC 4787).
// - The table has a cap; when it is full the least recently used flow is
//   evicted and reported, so the engine closes what carried it.
// - A flow the engine ends (its outbound failed or closed) leaves a
//   tombstone for a while: the client's retries are answered as "ended"
//   instead of opening a new flow each time.
//
// Single-threaded; memory is taken at construction, no allocation per packet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "proxy/stack/flow_index.h"
#include "proxy/stack/packet.h"
#include "proxy/stack/slot_pool.h"

namespace tvpn::proxy::stack {

struct UdpConfig {
  size_t maxFlows = 4096;
  uint64_t idleMs = 180000;
  uint64_t dnsIdleMs = 10000;
  uint64_t tombstoneMs = 10000;
};

class UdpFlows {
 public:
  enum class Kind : uint8_t { Existing, New, Ended };
  struct Lookup {
    Kind kind;
    uint64_t id = 0;
    uint64_t evicted = 0;  // New only: a flow pushed out to make room, or 0
  };
  struct Client {
    IpAddr addr;
    uint16_t port;
  };

  explicit UdpFlows(const UdpConfig& config);

  // A datagram from the TUN's client side.
  Lookup fromClient(const Packet& p, uint64_t nowMs);
  // A datagram for the flow from its far side: refreshes it. False when the
  // flow is gone (the datagram is dropped).
  bool fromRemote(uint64_t id, uint64_t nowMs);
  // Where replies of the flow go; none when it is gone.
  std::optional<Client> client(uint64_t id) const;
  // The outbound is done with the flow: tombstone it.
  void end(uint64_t id, uint64_t nowMs);

  // Forgets flows and tombstones whose time is up; `onExpired(id)` is called
  // for every live flow forgotten.
  template <class F>
  void expire(uint64_t nowMs, F&& onExpired) {
    for (uint32_t s = 0; s < pool_.size(); ++s) {
      Entry& e = pool_[s];
      if (e.state == State::Free || nowMs < e.deadline) continue;
      bool live = e.state == State::Live;
      uint64_t id = e.id;
      freeSlot(s);
      if (live) onExpired(id);
    }
  }

  size_t size() const { return live_; }

 private:
  enum class State : uint8_t { Free, Live, Tombstone };
  struct Entry {
    FlowKey key;  // source only; destination fields stay zero
    uint64_t id = 0;
    uint64_t deadline = 0;
    uint64_t idleMs = 0;
    uint32_t prev = FlowIndex::kNone, next = FlowIndex::kNone;  // LRU
    State state = State::Free;
  };

  void touch(uint32_t slot, uint64_t nowMs);
  void unlink(uint32_t slot);
  void pushFront(uint32_t slot);
  void freeSlot(uint32_t slot);
  Entry* byId(uint64_t id);
  const Entry* byId(uint64_t id) const;

  UdpConfig cfg_;
  SlotPool<Entry> pool_;
  FlowIndex index_;
  uint32_t head_ = FlowIndex::kNone, tail_ = FlowIndex::kNone;  // most / least recent
  uint64_t counter_ = 0;
  size_t live_ = 0;  // entries in use, tombstones included
};

}  // namespace tvpn::proxy::stack
