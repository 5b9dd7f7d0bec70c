#pragma once
// UDP from the TUN. Flows (stack/udp_flows.h) are carried by the routed
// outbound when it carries UDP, one session per client socket. Through an
// outbound that does not, or a session that failed, a DNS query (to port 53) is asked again over TCP
// of the same server through that outbound, so names resolve on every route;
// any other datagram is answered with ICMP port unreachable, so programs
// fall back at once (QUIC to TCP) instead of waiting.
#include <memory>
#include <span>
#include <unordered_map>

#include "proxy/core/outbound.h"
#include "proxy/core/runtime.h"
#include "proxy/inbound/tun_packets.h"
#include "proxy/stack/udp_flows.h"

namespace tvpn::proxy {

class DnsOverTcp;

class TunUdp {
 public:
  TunUdp(Runtime& runtime, TunWriter& writer);
  ~TunUdp();

  void onPacket(const stack::Packet& p, uint64_t nowMs);
  void expire(uint64_t nowMs);

 private:
  struct Session {
    Outbound* out;
    std::unique_ptr<UdpSession> session;
    bool failed = false;  // kept until the flow ends, carrying nothing
  };
  void open(const stack::Packet& p, uint64_t id, Outbound& out);
  void onReply(uint64_t id, const Destination& from, std::span<const uint8_t> payload);
  void onFailed(uint64_t id, std::vector<UdpDatagram> unsent);
  // p through an outbound that carries no UDP: DNS over TCP, or unreachable.
  void withoutUdp(const stack::Packet& p, Outbound& out);
  // reply: the datagram the answer goes back as (from the server to the client).
  void askOverTcp(const stack::FlowKey& reply, std::string query, Outbound& out);
  void sendUdp(const stack::FlowKey& k, const void* payload, size_t len);
  void unreachable(const stack::Packet& p);

  Runtime& runtime_;
  TunWriter& writer_;
  stack::UdpFlows flows_;
  std::unordered_map<uint64_t, Session> sessions_;
  std::unordered_map<DnsOverTcp*, std::unique_ptr<DnsOverTcp>> queries_;
};

}  // namespace tvpn::proxy
