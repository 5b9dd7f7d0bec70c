#pragma once
// The Vision flow on the test server's side, as a deployed server speaks
// it: the client's padded blocks are unpadded (the user's id first), the
// destination's bytes are padded as the traffic filter decides, and each
// direction steps out of TLS on its own: after the client's "direct"
// block the client's bytes are read raw from the socket, after our own
// "direct" block the destination's bytes are written raw. The same codec
// and filter as our client (proxy/outbound/vless_vision*.h).
#include <string>
#include <string_view>

#include "proxy/outbound/vnext.h"
#include "tests/integration/stealth/server/server_tls.h"

namespace tvpn::stealth {

// The flow the request's addons name (protobuf field 1), "" for none or
// for addons that do not parse.
std::string addonsFlow(std::string_view addons);

// Relays between the client on `tls` and the TCP destination `dest` until
// both directions have ended; `pending` holds the client's plaintext read
// past the request header. What happened, for the log.
std::string relayVision(ServerTls& tls, int dest, const proxy::UserId& id, std::string pending);

}  // namespace tvpn::stealth
