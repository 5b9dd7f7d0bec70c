#pragma once
// The client side of a proxy protocol's opening exchange over a freshly
// opened transport: send a request, read the answer, maybe send again,
// until the protocol says the tunnel is open. Shared by the "socks" and
// "http" outbounds, which supply only the protocol's steps.
//
// Threads: loop thread only. Follows the rules of Dial (outbound.h).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "proxy/core/outbound.h"
#include "proxy/core/runtime.h"
#include "proxy/outbound/stream_settings.h"
#include "proxy/net/dialer.h"

namespace tvpn::proxy {

class HandshakeProtocol {
 public:
  // Refused: the server turned our credentials away, worth a line even
  // when dials are not logged.
  enum class Verdict { NeedMore, Open, Fail, Refused };
  virtual ~HandshakeProtocol() = default;
  // The bytes to send first.
  virtual std::string opening() = 0;
  // Looks at what arrived so far (`in`); may append to `out` what to send
  // next, must erase from `in` what it consumed. On Open the rest of `in`
  // is early data of the tunnel; on Fail or Refused `failure` says why.
  virtual Verdict onData(std::string& in, std::string& out, DialFailure& failure) = 0;
};

// Opens the stream to the server through its stream settings (TLS, a
// transport), runs the exchange over it, and hands back that stream as the
// stream to the destination.
std::unique_ptr<Dial> dialThroughProxy(StreamDialer& dialer, const ServerAddress& server,
                                       std::unique_ptr<HandshakeProtocol> protocol, DialCallback done);

}  // namespace tvpn::proxy
