// UDP flows of the TUN inbound; see tun_udp.h. Per datagram: a flow lookup,
// a route lookup and the session's send; replies are built in the writer's
// buffer. Sessions and DNS queries allocate when they begin.
#include "proxy/inbound/tun_udp.h"

#include "proxy/inbound/tun_dns.h"
#include "proxy/routing/router.h"
#include "proxy/stack/build.h"

namespace tvpn::proxy {
namespace {

constexpr uint16_t kDns = 53;
constexpr size_t kMaxQueries = 256;

}  // namespace

TunUdp::TunUdp(Runtime& runtime, TunWriter& writer) : runtime_(runtime), writer_(writer), flows_({}) {}
TunUdp::~TunUdp() = default;

void TunUdp::onPacket(const stack::Packet& p, uint64_t now) {
  if (!p.dst.isUnicast()) return;  // broadcast and multicast stay on the link
  Destination to = destinationOf(p.dst, p.dport);
  Outbound& out = runtime_.router->route(to);
  stack::UdpFlows::Lookup l = flows_.fromClient(p, now);
  if (l.evicted) sessions_.erase(l.evicted);
  if (l.kind == stack::UdpFlows::Kind::Ended) return unreachable(p);
  if (l.kind == stack::UdpFlows::Kind::New && out.carriesUdp()) open(p, l.id, out);
  auto it = sessions_.find(l.id);
  const uint8_t* payload = p.data + p.payloadOffset();
  if (it != sessions_.end() && it->second.out == &out && !it->second.failed) {
    it->second.session->send(to, std::span<const uint8_t>(payload, p.payloadLen()));
  } else if (p.dport == kDns) {
    askOverTcp({p.dst, p.src, p.dport, p.sport}, std::string(reinterpret_cast<const char*>(payload), p.payloadLen()),
               out);
  } else {
    unreachable(p);
  }
}

void TunUdp::open(const stack::Packet& p, uint64_t id, Outbound& out) {
  auto s = out.openUdp([this, id](const Destination& from, std::span<const uint8_t> payload) {
    onReply(id, from, payload);
  });
  if (!s) {
    if (runtime_.verbose) runtime_.log("tun: udp " + destinationOf(p.dst, p.dport).text() + ": " + s.error().message);
    return flows_.end(id, nowMs(runtime_.loop));
  }
  (*s)->onFailure([this, id](std::vector<UdpDatagram> unsent) { onFailed(id, std::move(unsent)); });
  sessions_[id] = Session{&out, std::move(*s)};
}

// The queries the session held go over TCP now; the rest is lost, and the
// client's retries are answered as through an outbound without UDP.
void TunUdp::onFailed(uint64_t id, std::vector<UdpDatagram> unsent) {
  auto it = sessions_.find(id);
  auto client = flows_.client(id);
  if (it == sessions_.end() || !client) return;
  it->second.failed = true;
  for (UdpDatagram& d : unsent) {
    if (d.to.port != kDns || !d.to.ip) continue;
    stack::IpAddr server = toStackAddr(*d.to.ip);
    if (server.family == client->addr.family)
      askOverTcp({server, client->addr, d.to.port, client->port}, std::move(d.payload), *it->second.out);
  }
}

void TunUdp::onReply(uint64_t id, const Destination& from, std::span<const uint8_t> payload) {
  if (!from.ip || !flows_.fromRemote(id, nowMs(runtime_.loop))) return;
  auto client = flows_.client(id);
  stack::IpAddr src = toStackAddr(*from.ip);
  if (!client || src.family != client->addr.family) return;
  sendUdp({src, client->addr, from.port, client->port}, payload.data(), payload.size());
}

void TunUdp::askOverTcp(const stack::FlowKey& reply, std::string query, Outbound& out) {
  if (queries_.size() >= kMaxQueries) return;  // the resolver will retry
  auto q = std::make_unique<DnsOverTcp>(runtime_.loop, std::move(query),
                                        [this, reply](DnsOverTcp* self, const std::string& answer) {
                                          if (!answer.empty()) sendUdp(reply, answer.data(), answer.size());
                                          queries_.erase(self);
                                        });
  DnsOverTcp* raw = q.get();
  queries_.emplace(raw, std::move(q));
  raw->start(out, destinationOf(reply.src, reply.sport));
}

void TunUdp::sendUdp(const stack::FlowKey& k, const void* payload, size_t len) {
  writer_.send(stack::buildUdp(k, static_cast<const uint8_t*>(payload), len, writer_.packet(), writer_.room()));
}

void TunUdp::unreachable(const stack::Packet& p) {
  writer_.send(stack::buildUnreachable(p, stack::Unreachable::Port, writer_.packet(), writer_.room()));
}

void TunUdp::expire(uint64_t now) {
  flows_.expire(now, [this](uint64_t id) { sessions_.erase(id); });
}

}  // namespace tvpn::proxy
