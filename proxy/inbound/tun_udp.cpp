// UDP flows of the TUN inbound; see tun_udp.h. Per datagram: a flow lookup,
// a route lookup and the session's send; replies are built in the writer's
// buffer. Sessions and DNS queries allocate when they begin, and a session
// that fails when it hands back what it held.
#include "proxy/inbound/tun_udp.h"

#include "proxy/inbound/tun_dns.h"
#include "proxy/routing/router.h"
#include "proxy/stack/build.h"

namespace tvpn::proxy {
namespace {

constexpr uint16_t kDns = 53;
constexpr size_t kMaxQueries = 256;
constexpr size_t kMaxIpHeader = 40;  // the IPv6 header; IPv4's is 20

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
  if (it != sessions_.end() && it->second.out == &out && !it->second.failed) {
    it->second.session->send(to, std::span<const uint8_t>(p.data + p.payloadOffset(), p.payloadLen()));
  } else {
    withoutUdp(p, out);
  }
}

void TunUdp::withoutUdp(const stack::Packet& p, Outbound& out) {
  if (p.dport != kDns) return unreachable(p);
  const char* query = reinterpret_cast<const char*>(p.data + p.payloadOffset());
  askOverTcp({p.dst, p.src, p.dport, p.sport}, std::string(query, p.payloadLen()), out);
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

// What the session held is carried as through an outbound without UDP, at
// once: each datagram is made again as the client sent it, so that an
// unreachable quotes it and the client's socket sees the error now rather
// than after a retry. Later datagrams of the flow take the same way.
void TunUdp::onFailed(uint64_t id, std::vector<UdpDatagram> unsent) {
  auto it = sessions_.find(id);
  auto client = flows_.client(id);
  if (it == sessions_.end() || !client) return;
  it->second.failed = true;
  Outbound& out = *it->second.out;
  std::vector<uint8_t> sent;
  for (const UdpDatagram& d : unsent) {
    if (!d.to.ip) continue;
    stack::FlowKey k{client->addr, toStackAddr(*d.to.ip), client->port, d.to.port};
    if (k.dst.family != k.src.family) continue;
    sent.resize(kMaxIpHeader + 8 + d.payload.size());
    size_t n = stack::buildUdp(k, reinterpret_cast<const uint8_t*>(d.payload.data()), d.payload.size(), sent.data(),
                               sent.size());
    stack::Packet p;
    if (n && stack::parsePacket(sent.data(), n, p) == stack::Parse::Ok) withoutUdp(p, out);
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
