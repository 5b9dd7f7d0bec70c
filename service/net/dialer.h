#pragma once
// TCP connections that leave through the host's own default-route interface,
// outside the tunnel, and carry the mark the rule sets let through: latency
// can be measured while connected, with the kill switch on, and while
// traffic is blocked.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "service/net/paths.h"

namespace tvpn {

// The packet mark of the service's own probes (written 0x0000c0de in rules).
inline constexpr std::uint32_t kDirectMark = 0xc0de;

class Dialer {
 public:
  // With an interface, every socket is bound to it and marked before it
  // connects; without one the dialer is a plain one.
  explicit Dialer(std::string interface = {}) : interface_(std::move(interface)) {}

  // A connected, blocking TCP socket to host:port, tried address by address
  // within `limit`. The dialer has no time limit of its own.
  Result<UniqueFd> dial(const std::string& host, int port, std::chrono::milliseconds limit) const;

  // A non-blocking socket of `type` (SOCK_STREAM or SOCK_DGRAM) to ip:port,
  // bound and marked as the dialer's connections are, its connect started:
  // a TCP one may still be connecting (see connectOutcome).
  Result<UniqueFd> open(const std::vector<std::uint8_t>& ip, int port, int type) const;

  const std::string& interface() const { return interface_; }

 private:
  std::string interface_;
};

// How the connect of a non-blocking TCP socket ended, once it is writable:
// "connect ip:port: cause" when it failed.
Status connectOutcome(int fd, const std::vector<std::uint8_t>& ip, int port);

// A new dialer on the current default-route interface, looked up afresh.
Dialer directDialer(const NetPaths& paths = NetPaths::production());

}  // namespace tvpn
