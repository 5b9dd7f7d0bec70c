#pragma once
// A VLESS user's "flow": "" (plain VLESS), or Vision in its two forms.
// Both Vision forms tell the server the same name, "xtls-rprx-vision"; the
// "-udp443" suffix only changes what this client does with UDP to port
// 443. Plain Vision blocks it: that is QUIC, and a browser that cannot
// reach it falls back to TLS over TCP, which Vision can carry without its
// second layer of encryption. UDP to other ports goes as plain VLESS UDP
// under every flow (its datagrams are not inner TLS and are not padded).
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tvpn::proxy {

enum class VlessFlow { None, Vision, VisionUdp443 };

// The user's "flow" member; other flows are refused by name.
Result<VlessFlow> parseVlessFlow(const Json& user);

// The name the request's addons carry ("" for none).
std::string_view vlessFlowOnWire(VlessFlow flow);

bool vlessFlowCarriesUdpTo(VlessFlow flow, uint16_t port);

}  // namespace tvpn::proxy
