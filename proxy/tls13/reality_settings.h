#pragma once
// "security" "reality": the members of "realitySettings" a client reads.
//
//   serverName   the real site's name, sent as SNI (required)
//   fingerprint  the browser whose ClientHello we send ("chrome" when absent)
//   publicKey    the server's X25519 key, base64url of 32 bytes (required)
//   shortId      0 to 16 hex digits, an even number: which of the server's
//                short ids we are
//   spiderX      the path we ask the real site for when the server hands
//                us to it ("/" when absent)
//   show         a server's debugging switch: ignored
//
// Errors name the member and never show the key or the short id.
#include <array>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "proxy/tls13/reality_auth.h"

namespace tvpn::proxy::tls13 {

struct RealitySettings {
  std::string serverName;
  std::string fingerprint;
  RealityKey publicKey{};
  std::array<uint8_t, 8> shortId{};
  std::string spiderX;
};

// A key as "publicKey" writes it: base64url (RFC 4648, 5) of 32 bytes,
// 43 characters, or 44 with its "=".
bool decodeRealityKey(std::string_view text, RealityKey& out);

// "realitySettings" of a "streamSettings" object.
Result<RealitySettings> parseRealitySettings(const Json& streamSettings);

}  // namespace tvpn::proxy::tls13
