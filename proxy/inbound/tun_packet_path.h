#pragma once
// Packets from the TUN whose route is an outbound with a packet path
// (core/outbound.h) go to it as packets instead of becoming flows. A path
// seals what it gets, so super-packets are cut into segments and checksums
// the kernel left to us are finished first. What paths send back is written
// into the TUN behind an empty virtio-net header. The NAT's own packets (to
// its other side) never come here.
//
// Loop thread only. One segment buffer; nothing allocates per packet.
#include <vector>

#include "proxy/core/outbound.h"
#include "proxy/core/runtime.h"
#include "proxy/inbound/tun_tcp.h"
#include "proxy/stack/vnet.h"

namespace tvpn::proxy {

class TunPacketPaths : public PacketSink {
 public:
  TunPacketPaths(Runtime& runtime, int fd, const TunAddresses& addresses);
  ~TunPacketPaths() override;

  // True when `p` was handed to a packet path.
  bool take(stack::Packet& p, stack::Vnet& v);
  // The end of a burst: the paths that got packets send them.
  void flush();
  void write(std::span<uint8_t> packet) override;

 private:
  struct Attached {
    PacketPath* path;
    bool ok;
  };
  PacketPath* pathFor(const stack::Packet& p);
  // The path once attached to this TUN; null when attaching failed.
  PacketPath* attached(PacketPath* path);

  Runtime& runtime_;
  int fd_;
  TunAddresses addresses_;
  std::vector<Attached> attached_;
  std::vector<PacketPath*> pending_;
  // The route of the last destination: the router decides by address
  // alone and never changes, and a flow sends many packets in a row.
  stack::IpAddr lastDestination_;  // family 0: none yet
  PacketPath* lastPath_ = nullptr;
  std::vector<uint8_t> segment_;
};

}  // namespace tvpn::proxy
