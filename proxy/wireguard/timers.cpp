#include "proxy/wireguard/peer.h"

#include <algorithm>

namespace tvpn::wireguard {

void Peer::timersDataSent(Time now, Duration jitter) {
  if (!newHandshake.armed()) newHandshake.arm(now + timings.KEEPALIVE_TIMEOUT + timings.REKEY_TIMEOUT + jitter);
}

void Peer::timersDataReceived(Time now) {
  if (!sendKeepalive.armed())
    sendKeepalive.arm(now + timings.KEEPALIVE_TIMEOUT);
  else
    needAnotherKeepalive = true;
}

void Peer::timersAnyAuthenticatedPacketSent() { sendKeepalive.cancel(); }

void Peer::timersAnyAuthenticatedPacketReceived() { newHandshake.cancel(); }

void Peer::timersAnyAuthenticatedPacketTraversal(Time now) {
  if (persistentKeepaliveSeconds > 0)
    persistentKeepalive.arm(now + std::chrono::seconds(persistentKeepaliveSeconds));
}

void Peer::timersHandshakeInitiated(Time now, Duration jitter) {
  retransmitHandshake.arm(now + timings.REKEY_TIMEOUT + jitter);
}

void Peer::timersHandshakeComplete() {
  retransmitHandshake.cancel();
  handshakeAttempts = 0;
  ++stats_.handshakes;
}

void Peer::timersSessionDerived(Time now) { zeroKeyMaterial.arm(now + 3 * timings.REJECT_AFTER_TIME); }

Time Peer::nextDeadline() const {
  Time t = Time::max();
  for (const Timer* timer : {&retransmitHandshake, &sendKeepalive, &newHandshake, &zeroKeyMaterial,
                             &persistentKeepalive})
    if (timer->armed()) t = std::min(t, timer->deadline());
  return t;
}

}  // namespace tvpn::wireguard
