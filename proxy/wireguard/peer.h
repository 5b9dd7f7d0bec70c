#pragma once
// One remote WireGuard: its keys, handshake, sessions, timers, packets staged
// while no session is usable, and the endpoint it was last heard from. The
// device drives it; nothing here does I/O.
#include <array>
#include <cstdint>
#include <vector>

#include "proxy/wireguard/allowed_ips.h"
#include "proxy/wireguard/cookie.h"
#include "proxy/wireguard/endpoint.h"
#include "proxy/wireguard/handshake.h"
#include "proxy/wireguard/keypair.h"
#include "proxy/wireguard/timers.h"

namespace tvpn::wireguard {

struct PeerConfig {
  Key publicKey{};
  Key presharedKey{};  // zero: none
  Endpoint endpoint;   // empty: learnt from the peer's first handshake
  uint16_t persistentKeepalive = 0;  // seconds, 0 off
  std::vector<IpNetwork> allowedIps;
  ~PeerConfig() { wipe(presharedKey); }
};

// A bounded queue of packets waiting for a session. Slots keep their
// capacity, so staging allocates only while slots first grow.
class StagedPackets {
 public:
  static constexpr size_t kCapacity = 128;
  void push(Bytes packet);  // drops the oldest when full
  Bytes front() const { return slots_[head_]; }
  void pop() { head_ = (head_ + 1) % kCapacity, --count_; }
  void clear() { head_ = count_ = 0; }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

 private:
  std::array<std::vector<uint8_t>, kCapacity> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

struct PeerStats {
  uint64_t handshakes = 0;  // sessions derived
  uint64_t txBytes = 0;
  uint64_t rxBytes = 0;
};

class Peer {
 public:
  Peer(const Timings& timings, const Identity& identity, const PeerConfig& config, bool& ok);

  const Key& publicKey() const { return keys.remoteStatic; }
  const PeerStats& stats() const { return stats_; }

  // Timer hooks, named for the event that calls them (see timers.h).
  void timersDataSent(Time now, Duration jitter);
  void timersDataReceived(Time now);
  void timersAnyAuthenticatedPacketSent();
  void timersAnyAuthenticatedPacketReceived();
  void timersAnyAuthenticatedPacketTraversal(Time now);
  void timersHandshakeInitiated(Time now, Duration jitter);
  void timersHandshakeComplete();
  void timersSessionDerived(Time now);
  // The earliest armed deadline, or Time::max().
  Time nextDeadline() const;

  const Timings& timings;
  PeerKeys keys;
  Handshake handshake;
  CookieGenerator cookies;
  Keypairs keypairs;
  Endpoint endpoint;
  uint16_t persistentKeepaliveSeconds = 0;
  StagedPackets staged;

  Timer retransmitHandshake;
  Timer sendKeepalive;
  Timer newHandshake;
  Timer zeroKeyMaterial;
  Timer persistentKeepalive;
  int handshakeAttempts = 0;
  bool needAnotherKeepalive = false;
  bool sentLastMinuteHandshake = false;
  bool initiationSent = false;
  Time lastSentInitiation{};
  bool initiationConsumed = false;
  Time lastInitiationConsumed{};

  // Work the device's poll() turns into messages.
  bool wantInitiation = false;
  bool wantKeepalive = false;

  PeerStats stats_;
};

}  // namespace tvpn::wireguard
