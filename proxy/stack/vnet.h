#pragma once
// The virtio-net header that precedes every packet on a TUN opened with
// IFF_VNET_HDR. With TUNSETOFFLOAD the kernel hands us TCP super-packets of
// up to 64 KiB (GSO) and packets whose checksum it has not finished; we hand
// such packets back the same way and let the kernel finish them.
//
// Allocation-free: the segmenter writes into the caller's buffer.
#include <cstddef>
#include <cstdint>

#include "proxy/stack/packet.h"

namespace tvpn::proxy::stack {

// The kernel's struct virtio_net_hdr (its header cannot be included from
// C++: a member is named "class"). Host byte order, as the TUN uses it.
struct VnetWire {
  uint8_t flags;
  uint8_t gsoType;
  uint16_t hdrLen, gsoSize, csumStart, csumOffset;
};
constexpr size_t kVnetHeaderLen = sizeof(VnetWire);
static_assert(kVnetHeaderLen == 10);

constexpr uint8_t kVnetNeedsCsum = 1, kVnetDataValid = 2;
constexpr uint8_t kGsoNone = 0, kGsoTcp4 = 1, kGsoUdp = 3, kGsoTcp6 = 4, kGsoEcn = 0x80;

struct Vnet {
  uint8_t flags = 0;     // kVnet*
  uint8_t gsoType = 0;   // kGso* without the ECN bit
  bool gsoEcn = false;
  uint16_t hdrLen = 0;
  uint16_t gsoSize = 0;  // payload bytes per segment
  uint16_t csumStart = 0, csumOffset = 0;

  bool needsChecksum() const { return flags & kVnetNeedsCsum; }
  bool isGso() const { return gsoType != kGsoNone; }
};

// Reads the header; false when it is shorter than the header or names
// something we did not enable (UDP fragmentation offload, unknown types).
bool parseVnet(const uint8_t* p, size_t len, Vnet& out);
void writeVnet(const Vnet& v, uint8_t* p);

// Checks that the header fits the packet it precedes: a checksum request
// must point at the packet's own transport checksum, a GSO type must match
// the IP version and protocol. Packets that fail are dropped.
bool vnetFitsPacket(const Vnet& v, const Packet& p);

// Finishes a checksum the kernel left to us (for packets that leave by
// another way than the TUN). Clears NEEDS_CSUM in `v`.
void completeChecksum(Packet& p, Vnet& v);

// Splits a TCP super-packet into segments of at most `gsoSize` payload
// bytes, each a complete packet with finished checksums.
class GsoSegmenter {
 public:
  GsoSegmenter(const Packet& p, const Vnet& v);
  // Writes the next segment into `out` (capacity `cap`); returns its length,
  // or 0 when all were written or the next does not fit.
  size_t next(uint8_t* out, size_t cap);

 private:
  const Packet& p_;
  size_t headerLen_;
  size_t mss_;
  size_t offset_ = 0;  // payload bytes already written
  uint16_t index_ = 0;
};

}  // namespace tvpn::proxy::stack
