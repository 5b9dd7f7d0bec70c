#pragma once
// A user-space TCP client on the tunnel address, for streams that start
// inside the engine (the SOCKS inbound, the probe): lwIP from the system,
// used only to connect out.
//
// Threads and locking: lwIP is one global stack. Every call into it, from
// any engine instance, holds lwipLock(); its timers run from each stack's
// loop under the same lock, so a callback for one stack's connection may
// run on another instance's thread. Callbacks therefore only record what
// happened in the connection (guarded by the lock) and wake the owning
// loop through an eventfd; the loop then acts on it. lwIP's own thread
// (tcpip_init) is never started.
//
// Packets lwIP sends are copied out under the lock and handed to the
// tunnel in the loop thread. Local ports come from the tunnel's port table
// (ports.h), so the tunnel can tell our packets from the TUN's.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "proxy/core/outbound.h"
#include "proxy/loop/loop.h"
#include "proxy/net/address.h"
#include "proxy/net/fd.h"
#include "proxy/wireguard/crypto.h"
#include "proxy/wireguard/ports.h"

namespace tvpn::wireguard {

class StackConnection;

class ClientStack {
 public:
  using SendPacket = std::function<void(Bytes packet)>;

  ClientStack(proxy::Loop& loop, TunnelPorts& ports, SendPacket send, std::function<void()> flush);
  ~ClientStack();

  Status start(const std::optional<proxy::IpAddress>& v4, const std::optional<proxy::IpAddress>& v6, int mtu);
  // A TCP packet from the tunnel addressed to us.
  void input(Bytes packet);
  std::unique_ptr<proxy::Dial> connect(const proxy::IpAddress& ip, uint16_t port, proxy::DialCallback done);

  // Internal, under the lock: a connection has news; a packet to send.
  void markDirty(StackConnection* c);
  // Loop thread: a connection's local port is free again.
  void releasePort(uint16_t port) { ports_.release(TunnelPorts::Tcp, port); }
  void forget(StackConnection* c);
  void queuePacket(std::vector<uint8_t> packet);

 private:
  struct Netif;
  void wake();
  void onWake();
  void tick();

  proxy::Loop& loop_;
  TunnelPorts& ports_;
  SendPacket send_;
  std::function<void()> flush_;
  std::unique_ptr<Netif> netif_;
  proxy::Fd event_;
  proxy::Watch watch_;
  proxy::Timer timer_;
  // Guarded by the lwIP lock.
  std::set<StackConnection*> live_;
  std::set<StackConnection*> dirty_;
  std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace tvpn::wireguard
