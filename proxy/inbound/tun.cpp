#include "proxy/inbound/tun.h"

namespace tvpn::proxy {

// Until the packet path lands, a document with a TUN loads and creates but
// cannot start.
Result<std::unique_ptr<Inbound>> createTunInbound(const InboundConfig&, Runtime&) {
  struct Unavailable : Inbound {
    Status start() override { return Error{"tun inbound: not available in this build"}; }
  };
  return std::unique_ptr<Inbound>(std::make_unique<Unavailable>());
}

}  // namespace tvpn::proxy
