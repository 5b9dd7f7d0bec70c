#pragma once
// One DNS query asked over TCP (RFC 7766: a two-byte length before each
// message) through an outbound, its answer handed back as the datagram the
// client waited for. Loop thread only.
#include <functional>
#include <memory>
#include <string>

#include "proxy/core/outbound.h"
#include "proxy/loop/loop.h"

namespace tvpn::proxy {

class DnsOverTcp {
 public:
  using Answer = std::function<void(DnsOverTcp* self, const std::string& answer)>;  // empty on failure

  DnsOverTcp(Loop& loop, std::string query, Answer done);
  void start(Outbound& out, const Destination& server);

 private:
  void onDialed(DialResult r);
  void onReady(bool readable, bool writable, bool failed);
  void end(const std::string& answer);

  Loop& loop_;
  std::string out_;  // length-prefixed query, what is left to write
  std::string in_;
  Answer done_;
  std::unique_ptr<Dial> dial_;
  std::unique_ptr<Stream> stream_;
  Timer timer_;
};

}  // namespace tvpn::proxy
