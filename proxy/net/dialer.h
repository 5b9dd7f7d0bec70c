#pragma once
// Sockets towards servers and direct destinations.
//
// Every such socket is bound to the physical default-route interface
// (SO_BINDTODEVICE), never to one of ours, so that once the tunnel's routes
// exist the engine's own traffic does not loop back into its tunnel.
// Loopback destinations are left unbound. Host names go through the
// Resolver, which answers names from Options::hostAddresses first.
//
// The interface is either re-read from the route table at most once a
// second, or, once follow() was called, the one the last useUplink() gave
// (the engine's network follower). Sockets the dialer bound are remembered
// by descriptor and socket cookie, so a later change can move or end them
// without owning them: a number reused by another socket has another cookie.
// A socket handed to another loop's thread (a relay pool's) may be closed
// there at any moment, so between the cookie check and the change its
// number could become another socket's: a change to such a socket is
// posted to that loop, which checks the cookie again and acts, on the one
// thread that closes it.
//
// Threads: loop thread only. A loop named in handedTo() outlives every
// later useUplink().
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "proxy/core/outbound.h"
#include "proxy/loop/loop.h"
#include "proxy/net/fd.h"
#include "proxy/net/interface.h"
#include "proxy/net/resolver.h"

namespace tvpn::proxy {

DialError dialErrorOf(int err);

class Dialer {
 public:
  Dialer(Loop& loop, Resolver& resolver) : loop_(loop), resolver_(resolver) {}

  // A non-blocking, close-on-exec socket of `type` for talking to `to`.
  Result<Fd> socketFor(const IpAddress& to, int type);

  // Resolves host, then connects to its addresses one after the other.
  // done gets the connected socket, or an invalid Fd and the failure; the
  // rules of Dial (outbound.h) hold.
  using Connected = std::function<void(Fd socket, DialFailure failure)>;
  std::unique_ptr<Dial> connect(const std::string& host, uint16_t port, Families families, Connected done);

  // From now on the interface comes only from useUplink(), and with no
  // default route connections fail at once instead of leaving unbound
  // (into the tunnel's own routes).
  void follow() { followed_ = true; }
  // After a network change: datagram sockets move to the new interface
  // (while offline they stay where they are); connections bound to an
  // interface that lost its default route, or whose local address went
  // away, are shut down so that their relays end and programs retry.
  void useUplink(const Uplink& uplink);
  // The socket `fd` from socketFor() now lives on `owner`'s thread.
  void handedTo(int fd, Loop& owner);

  Loop& loop() { return loop_; }
  Resolver& resolver() { return resolver_; }

  // Per address; the last address gets what is left of the total.
  std::chrono::milliseconds attemptTimeout{5000};
  std::chrono::milliseconds totalTimeout{10000};

 private:
  std::string interfaceName();
  void remember(int fd, int type);

  struct Made {
    uint64_t cookie = 0;
    int type = 0;
    Loop* owner = nullptr;  // null: this loop
  };
  // Runs `change` on the socket, on the thread that owns it.
  void onOwner(int fd, const Made& made, std::function<void(int fd)> change);

  Loop& loop_;
  Resolver& resolver_;
  std::string interface_;
  Loop::Clock::time_point interfaceRead_{};
  bool followed_ = false;
  bool offline_ = false;
  std::unordered_map<int, Made> made_;  // by descriptor
};

}  // namespace tvpn::proxy
