#pragma once
// The "wireguard" outbound's packet path: IP packets from the TUN enter the
// tunnel as packets, never through a TCP stack.
//
// Out (send): a packet whose destination no peer's allowed IPs cover, or of
// a family without a tunnel address, is dropped and answered with ICMP host
// unreachable, so programs give up or fall back at once; one larger than
// the tunnel MTU that must not be fragmented gets "fragmentation needed" /
// "packet too big". The rest has its source rewritten to the tunnel address
// (checksums updated incrementally), the MSS of TCP SYNs clamped to what
// the tunnel MTU allows, and is sealed into the tunnel's send batch; flush()
// sends the batch.
//
// In (deliver): what the tunnel gives back for the tunnel address and the
// engine's own flows do not own (ports.h) gets the TUN's address as its
// destination again, also inside quoted ICMP errors, and its MSS clamped,
// then goes to the sink.
//
// Loop thread only. Nothing allocates per packet.
#include <functional>

#include "proxy/core/outbound.h"
#include "proxy/stack/packet.h"
#include "proxy/wireguard/ports.h"
#include "proxy/wireguard/tunnel.h"

namespace tvpn::proxy {

class WireguardPackets : public PacketPath {
 public:
  // `start` brings the tunnel up (it starts on first use).
  WireguardPackets(wireguard::Tunnel& tunnel, wireguard::TunnelPorts& ports, const stack::IpAddr& tunnel4,
                   const stack::IpAddr& tunnel6, int mtu, std::function<Status()> start);

  Status attach(PacketSink& sink, const stack::IpAddr& local4, const stack::IpAddr& local6) override;
  void detach() override { sink_ = nullptr; }
  void send(std::span<uint8_t> packet) override;
  void flush() override { tunnel_.flush(); }

  // A packet from the tunnel, parsed, addressed to the tunnel address.
  void deliver(stack::Packet& p);

 private:
  uint16_t maxMss(const stack::Packet& p) const { return uint16_t(mtu_ - (p.version == 4 ? 40 : 60)); }
  void answer(size_t len);

  wireguard::Tunnel& tunnel_;
  wireguard::TunnelPorts& ports_;
  stack::IpAddr tunnel4_, tunnel6_;  // family 0: none
  stack::IpAddr local4_, local6_;    // the TUN's
  int mtu_;
  std::function<Status()> start_;
  PacketSink* sink_ = nullptr;
  uint8_t answer_[1280];
};

}  // namespace tvpn::proxy
