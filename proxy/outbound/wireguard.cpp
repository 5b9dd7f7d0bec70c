// The WireGuard outbound. The tunnel starts on first use (creating an
// instance touches nothing): the peers' endpoints are resolved (the service's
// resolved addresses first), one UDP socket per family is opened through the
// dialer, so it leaves by the physical interface, and the device initiates.
//
// Packets from the TUN take the packet path (wireguard_packets.h). Inner
// packets coming back are demultiplexed by protocol and local port: ports
// the engine's own flows took from the port table (client-stack TCP, UDP
// sessions) are theirs, everything else goes to the TUN.
#include "proxy/outbound/wireguard.h"

#include <map>

#include "common/format.h"
#include "proxy/net/dialer.h"
#include "proxy/outbound/wireguard_packets.h"
#include "proxy/outbound/wireguard_settings.h"
#include "proxy/stack/build.h"
#include "proxy/stack/ip_convert.h"
#include "proxy/stack/packet.h"
#include "proxy/wireguard/client_stack.h"
#include "proxy/wireguard/tunnel.h"

namespace tvpn::proxy {
namespace {

using stack::toIpAddress;
using stack::toStackAddr;

stack::IpAddr toStackAddr(const std::optional<IpAddress>& a) { return a ? toStackAddr(*a) : stack::IpAddr{}; }

wireguard::Endpoint toEndpoint(const IpAddress& ip, uint16_t port) {
  auto sa = SocketAddress::from(ip, port);
  wireguard::Endpoint e;
  std::memcpy(&e.addr, &sa.storage, sa.length);
  e.len = sa.length;
  return e;
}

class WireguardOutbound;

class TunnelUdp : public UdpSession {
 public:
  TunnelUdp(WireguardOutbound& owner, uint16_t port, UdpReceive receive)
      : owner_(owner), port_(port), receive_(std::move(receive)) {}
  ~TunnelUdp() override;
  void send(const Destination& to, std::span<const uint8_t> payload) override;
  void deliver(const Destination& from, std::span<const uint8_t> payload) { receive_(from, payload); }

 private:
  WireguardOutbound& owner_;
  uint16_t port_;
  UdpReceive receive_;
};

class WireguardOutbound : public Outbound {
 public:
  WireguardOutbound(Runtime& runtime, std::shared_ptr<const WireguardSettings> settings)
      : runtime_(runtime),
        settings_(std::move(settings)),
        tunnel_(runtime.loop),
        stack_(runtime.loop, ports_, [this](wireguard::Bytes p) { tunnel_.send(p); }, [this] { tunnel_.flush(); }) {
    for (const IpNetwork& n : settings_->addresses) {
      auto& slot = n.base.family == AF_INET ? address4_ : address6_;
      if (!slot) slot = n.base;
    }
    packets_ = std::make_unique<WireguardPackets>(tunnel_, ports_, toStackAddr(address4_), toStackAddr(address6_),
                                                  settings_->mtu, [this] { return start(); });
  }

  std::unique_ptr<Dial> connectTcp(const Destination& to, DialCallback done) override;
  bool carriesUdp() const override { return true; }
  PacketPath* packets() override { return packets_.get(); }
  // Also on a wake-up, when the peer may long have dropped our session.
  void networkChanged(bool online) override { tunnel_.networkChanged(online); }

  Result<std::unique_ptr<UdpSession>> openUdp(UdpReceive receive) override {
    if (auto s = start(); !s) return s.error();
    uint16_t port = ports_.take(wireguard::TunnelPorts::Udp, runtime_.loop.now());
    if (port == 0) return Error{"wireguard: no free udp port"};
    auto session = std::make_unique<TunnelUdp>(*this, port, std::move(receive));
    udpSessions_[port] = session.get();
    return std::unique_ptr<UdpSession>(std::move(session));
  }

  void sendUdp(uint16_t port, const Destination& to, std::span<const uint8_t> payload) {
    std::optional<IpAddress> ip = to.ip;
    if (!ip) {
      auto now = runtime_.dialer.resolver().immediate(to.domain, settings_->families);
      if (now && *now && !now->value().empty()) ip = now->value().front();
    }
    const std::optional<IpAddress>& from = ip && ip->family == AF_INET ? address4_ : address6_;
    if (!ip || !from) return;  // no address of that family inside the tunnel
    stack::FlowKey key{toStackAddr(*from), toStackAddr(*ip), port, to.port};
    size_t n = stack::buildUdp(key, payload.data(), payload.size(), packet_, sizeof packet_);
    if (n == 0) return;
    tunnel_.send({packet_, n});
    tunnel_.flush();
  }

  void closeUdp(uint16_t port) {
    udpSessions_.erase(port);
    ports_.release(wireguard::TunnelPorts::Udp, port);
  }

  Resolver& resolver() { return runtime_.dialer.resolver(); }
  Loop& loop() { return runtime_.loop; }
  Families families() const { return settings_->families; }
  bool hasAddress(int family) const { return family == AF_INET ? address4_.has_value() : address6_.has_value(); }
  std::unique_ptr<Dial> connectIp(const IpAddress& ip, uint16_t port, DialCallback done) {
    return stack_.connect(ip, port, std::move(done));
  }

 private:
  Status start() {
    if (started_) return {};
    wireguard::Device& device = tunnel_.device();
    if (auto s = device.setPrivateKey(settings_->secretKey); !s) return errorf("wireguard: secretKey: %s", s.error().message);
    device.setReserved(settings_->reserved);
    device.setMtu(static_cast<size_t>(settings_->mtu));
    for (size_t i = 0; i < settings_->peers.size(); ++i) {
      const WireguardPeerSettings& p = settings_->peers[i];
      wireguard::PeerConfig config;
      config.publicKey = p.publicKey;
      config.presharedKey = p.presharedKey;
      config.persistentKeepalive = p.keepAlive;
      config.allowedIps = p.allowedIps;
      auto peer = device.addPeer(config);
      if (!peer) return errorf("wireguard: peers %d: %s", i + 1, peer.error().message);
      resolveEndpoint(**peer, p);
    }
    tunnel_.setPacketHandler([this](std::span<uint8_t> packet) { onPacket(packet); });
    if (auto s = stack_.start(address4_, address6_, settings_->mtu); !s) return errorf("wireguard: %s", s.error().message);
    started_ = true;
    return {};
  }

  void resolveEndpoint(wireguard::Peer& peer, const WireguardPeerSettings& p) {
    Resolver& resolver = runtime_.dialer.resolver();
    if (auto now = resolver.immediate(p.host, settings_->families)) return useEndpoint(peer, p.port, *now);
    lookups_.push_back(resolver.lookup(p.host, settings_->families, [this, &peer, port = p.port](auto r) {
      useEndpoint(peer, port, r);
    }));
  }

  void useEndpoint(wireguard::Peer& peer, uint16_t port, const Result<std::vector<IpAddress>>& addresses) {
    if (!addresses || addresses->empty()) {
      runtime_.log("wireguard: endpoint does not resolve");
      return;
    }
    const IpAddress& ip = addresses->front();
    if (!tunnel_.hasSocket(ip.family)) {
      auto fd = runtime_.dialer.socketFor(ip, SOCK_DGRAM);
      if (!fd) return runtime_.log(format("wireguard: %s", fd.error().message));
      if (auto s = tunnel_.addSocket(ip.family, std::move(*fd)); !s)
        return runtime_.log(format("wireguard: %s", s.error().message));
    }
    peer.endpoint = toEndpoint(ip, port);
    tunnel_.kick();
  }

  bool ours(const stack::IpAddr& a) const {
    const auto& mine = a.family == 4 ? address4_ : address6_;
    return mine && toStackAddr(*mine) == a;
  }

  void onPacket(std::span<uint8_t> bytes) {
    stack::Packet p;
    if (stack::parsePacket(bytes.data(), bytes.size(), p) != stack::Parse::Ok || !ours(p.dst)) return;
    if (p.proto == stack::kUdp && ports_.engineOwns(wireguard::TunnelPorts::Udp, p.dport)) {
      auto it = udpSessions_.find(p.dport);
      if (it == udpSessions_.end()) return;
      Destination from;
      from.ip = toIpAddress(p.src);
      from.port = p.sport;
      it->second->deliver(from, {p.data + p.payloadOffset(), p.payloadLen()});
    } else if (p.proto == stack::kTcp && ports_.engineOwns(wireguard::TunnelPorts::Tcp, p.dport)) {
      stack_.input(bytes);
    } else {
      packets_->deliver(p);
    }
  }

  Runtime& runtime_;
  std::shared_ptr<const WireguardSettings> settings_;
  wireguard::TunnelPorts ports_;
  wireguard::Tunnel tunnel_;
  wireguard::ClientStack stack_;
  std::unique_ptr<WireguardPackets> packets_;
  bool started_ = false;
  std::optional<IpAddress> address4_, address6_;
  std::vector<std::unique_ptr<Resolver::Lookup>> lookups_;
  std::map<uint16_t, TunnelUdp*> udpSessions_;
  uint8_t packet_[65536];
};

TunnelUdp::~TunnelUdp() { owner_.closeUdp(port_); }

void TunnelUdp::send(const Destination& to, std::span<const uint8_t> payload) { owner_.sendUdp(port_, to, payload); }

// Calls back from the loop, never inside connectTcp().
class FailedDial : public Dial {
 public:
  FailedDial(Loop& loop, DialCallback done, DialFailure failure) {
    timer_ = loop.after(std::chrono::milliseconds(0), [done = std::move(done), failure = std::move(failure)] {
      DialResult r;
      r.failure = failure;
      done(std::move(r));
    });
  }

 private:
  Timer timer_;
};

// A name first goes through the system resolver (on its worker thread; once
// the service has taken over DNS, that look-up itself travels the tunnel).
class ResolvingDial : public Dial {
 public:
  ResolvingDial(WireguardOutbound& owner, const Destination& to, DialCallback done)
      : owner_(owner), port_(to.port), done_(std::move(done)) {
    if (auto now = owner.resolver().immediate(to.domain, owner.families())) {
      // Answered from the service's addresses: still call back from the loop.
      timer_ = owner.loop().after(std::chrono::milliseconds(0), [this, r = std::move(*now)] { resolved(r); });
      return;
    }
    lookup_ = owner.resolver().lookup(to.domain, owner.families(), [this](Result<std::vector<IpAddress>> r) {
      resolved(std::move(r));
    });
  }

 private:
  void resolved(const Result<std::vector<IpAddress>>& addresses) {
    if (addresses) {
      for (const IpAddress& ip : *addresses) {
        if (!owner_.hasAddress(ip.family)) continue;
        inner_ = owner_.connectIp(ip, port_, std::move(done_));
        return;
      }
    }
    DialResult r;
    r.failure = {DialError::HostUnreachable, "wireguard: name does not resolve to a tunnel address family"};
    auto done = std::move(done_);
    done(std::move(r));
  }

  WireguardOutbound& owner_;
  uint16_t port_;
  DialCallback done_;
  std::unique_ptr<Resolver::Lookup> lookup_;
  Timer timer_;
  std::unique_ptr<Dial> inner_;
};

std::unique_ptr<Dial> WireguardOutbound::connectTcp(const Destination& to, DialCallback done) {
  if (auto s = start(); !s)
    return std::make_unique<FailedDial>(runtime_.loop, std::move(done), DialFailure{DialError::General, s.error().message});
  if (to.ip) {
    if (!hasAddress(to.ip->family))
      return std::make_unique<FailedDial>(runtime_.loop, std::move(done),
                                          DialFailure{DialError::NetUnreachable, "wireguard: no tunnel address of that family"});
    return connectIp(*to.ip, to.port, std::move(done));
  }
  return std::make_unique<ResolvingDial>(*this, to, std::move(done));
}

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseWireguard(const Json& outbound) {
  return parseWireguardSettings(outbound);
}

Result<std::unique_ptr<Outbound>> createWireguard(const OutboundConfig& config, Runtime& runtime) {
  auto settings = std::static_pointer_cast<const WireguardSettings>(config.settings);
  return std::unique_ptr<Outbound>(std::make_unique<WireguardOutbound>(runtime, std::move(settings)));
}

}  // namespace tvpn::proxy
