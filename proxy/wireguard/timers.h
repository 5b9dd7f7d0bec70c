#pragma once
// The protocol's timers, as deadlines the device checks when polled (no OS
// timer per peer). The rules, all in one place:
// - An initiation is retransmitted after REKEY_TIMEOUT plus up to 333 ms of
//   jitter, at most REKEY_ATTEMPT_TIME / REKEY_TIMEOUT times; then the staged
//   packets are dropped and the keys zeroed after 3 * REJECT_AFTER_TIME.
// - Data received and nothing sent within KEEPALIVE_TIMEOUT: send a keepalive.
// - Data sent and nothing received within KEEPALIVE_TIMEOUT + REKEY_TIMEOUT:
//   start a new handshake (the peer may have lost our session).
// - The initiator rekeys when sending on a session older than
//   REKEY_AFTER_TIME or after REKEY_AFTER_MESSAGES, and when receiving on one
//   older than REJECT_AFTER_TIME - KEEPALIVE_TIMEOUT - REKEY_TIMEOUT.
// - No session is used past REJECT_AFTER_TIME or REJECT_AFTER_MESSAGES.
// - Persistent keepalive: a keepalive after that many seconds without any
//   authenticated packet sent or received.
// - A new session arms the zeroing of all key material at 3 * REJECT_AFTER_TIME.
#include <chrono>
#include <cstdint>

#include "proxy/wireguard/cookie.h"

namespace tvpn::wireguard {

using Duration = Clock::duration;

// Protocol constants; only tests shorten them.
struct Timings {
  Duration REKEY_AFTER_TIME = std::chrono::seconds(120);
  Duration REJECT_AFTER_TIME = std::chrono::seconds(180);
  Duration REKEY_ATTEMPT_TIME = std::chrono::seconds(90);
  Duration REKEY_TIMEOUT = std::chrono::seconds(5);
  Duration KEEPALIVE_TIMEOUT = std::chrono::seconds(10);
  uint64_t REKEY_AFTER_MESSAGES = uint64_t(1) << 60;
  uint64_t REJECT_AFTER_MESSAGES = UINT64_MAX - (uint64_t(1) << 13);
  // Initiations from one peer closer together than this are dropped.
  Duration INITIATION_INTERVAL = std::chrono::milliseconds(20);

  int maxHandshakeAttempts() const { return static_cast<int>(REKEY_ATTEMPT_TIME / REKEY_TIMEOUT); }
};

class Timer {
 public:
  void arm(Time deadline) { deadline_ = deadline, armed_ = true; }
  void cancel() { armed_ = false; }
  bool armed() const { return armed_; }
  Time deadline() const { return deadline_; }
  // True once when the deadline has passed; disarms.
  bool fire(Time now) {
    if (!armed_ || now < deadline_) return false;
    armed_ = false;
    return true;
  }

 private:
  Time deadline_{};
  bool armed_ = false;
};

}  // namespace tvpn::wireguard
