#pragma once
// VLESS as the test server speaks it inside TLS: the request header
// (version 0, the user's id, addons, command, port, address), the answer
// (version 0, no addons), then the bytes of a TCP destination, or for UDP
// each datagram behind its 2-byte length, both ways. TCP under the flow
// "xtls-rprx-vision" is vision_relay.h's.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "proxy/outbound/vnext.h"
#include "tests/integration/stealth/server/server_tls.h"

namespace tvpn::stealth {

using proxy::UserId;

struct VlessRequest {
  UserId id{};
  std::string addons;
  uint8_t command = 0;  // 1 TCP, 2 UDP
  std::string host;
  uint16_t port = 0;
};

// The request at the front of `data`: how many bytes it took, 0 while more
// are needed, an error when it is no request.
Result<size_t> parseVlessRequest(std::string_view data, VlessRequest& out);

// Reads the request, checks the id, reaches the destination and relays
// until both sides are done. `log` gets a line when the relay starts
// ("vless: udp HOST:PORT"), or why there is none.
void serveVless(ServerTls& tls, const UserId& id, const std::function<void(const std::string&)>& log);

}  // namespace tvpn::stealth
