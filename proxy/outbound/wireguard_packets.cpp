/*
 * Moves whole IP packets between the TUN and the tunnel, rewriting them in place. send() and
 * deliver() mirror each other in swapping the TUN's address and the tunnel's, and the shared port
 * table keeps these flows apart from the engine's own. Until attach() has set the sink, inbound
 * packets and ICMP answers are dropped.
 */
#include "proxy/outbound/wireguard_packets.h"

#include "proxy/stack/build.h"
#include "proxy/stack/rewrite.h"

namespace tvpn::proxy {
namespace {

// Routers fragment IPv4 only, and only while the DF bit, 0x40 in header byte 6, is clear.
bool mayFragment(const stack::Packet& p) { return p.version == 4 && !(p.data[6] & 0x40); }

}  // namespace

WireguardPackets::WireguardPackets(wireguard::Tunnel& tunnel, wireguard::TunnelPorts& ports,
                                   const stack::IpAddr& tunnel4, const stack::IpAddr& tunnel6, int mtu,
                                   std::function<Status()> start)
    : tunnel_(tunnel), ports_(ports), tunnel4_(tunnel4), tunnel6_(tunnel6), mtu_(mtu), start_(std::move(start)) {}

Status WireguardPackets::attach(PacketSink& sink, const stack::IpAddr& local4, const stack::IpAddr& local6) {
  // Started before anything is stored, so a failed start leaves the sink as it was.
  if (Status s = start_(); !s) return s;
  local4_ = local4, local6_ = local6;
  sink_ = &sink;
  return {};
}

void WireguardPackets::answer(size_t len) {
  if (len && sink_) sink_->write({answer_, len});
}

void WireguardPackets::send(std::span<uint8_t> bytes) {
  stack::Packet p;
  if (stack::parsePacket(bytes.data(), bytes.size(), p) != stack::Parse::Ok) return;
  const stack::IpAddr& from = p.version == 4 ? tunnel4_ : tunnel6_;
  wireguard::Peer* peer = tunnel_.device().peerFor(p.version == 4 ? AF_INET : AF_INET6, p.dst.bytes);
  if (from.family == 0 || !peer)
    return answer(stack::buildUnreachable(p, stack::Unreachable::Host, answer_, sizeof answer_));
  if (p.len > size_t(mtu_) && !mayFragment(p))
    return answer(stack::buildTooBig(p, uint16_t(mtu_), answer_, sizeof answer_));
  if (p.proto == stack::kTcp || p.proto == stack::kUdp) {
    auto proto = p.proto == stack::kTcp ? wireguard::TunnelPorts::Tcp : wireguard::TunnelPorts::Udp;
    if (ports_.engineOwns(proto, p.sport)) return;  // taken by the engine before this flow began
    ports_.seenFromTun(proto, p.sport, tunnel_.now());
    // With an MTU of 1420, maxMss() gives 1420 - 40 = 1380 for IPv4 and 1420 - 60 = 1360 for IPv6.
    if (p.proto == stack::kTcp) stack::clampMss(p, maxMss(p), false);
  }
  stack::rewriteAddress(p, true, from);
  tunnel_.send(*peer, {p.data, p.len});
}

void WireguardPackets::deliver(stack::Packet& p) {
  const stack::IpAddr& to = p.version == 4 ? local4_ : local6_;
  if (!sink_ || to.family == 0) return;
  if (p.proto == stack::kTcp) stack::clampMss(p, maxMss(p), false);
  // Copied before the rewrite replaces the destination, because the packet quoted in an ICMP error
  // still carries the tunnel address.
  const stack::IpAddr tunnelAddr = p.dst;
  stack::rewriteAddress(p, false, to);
  stack::rewriteQuotedSource(p, tunnelAddr, to);
  sink_->write({p.data, p.len});
}

}  // namespace tvpn::proxy
