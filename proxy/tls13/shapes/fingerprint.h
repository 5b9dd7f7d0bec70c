#pragma once
// The ClientHello shapes a "fingerprint" names. A shape is made once per
// outbound: "random" then picks one of the browsers' shapes and keeps it, as
// one user's browser would (a client whose browser changes from connection
// to connection stands out more than any of them), and "randomized" draws a
// plausible hello of no browser in particular, also kept for the outbound.
// Within a shape, what a browser varies per connection still varies.
#include <memory>
#include <span>
#include <string_view>

#include "common/result.h"
#include "proxy/tls13/hello_shape.h"

namespace tvpn::proxy::tls13::shapes {

// "chrome", "firefox", "safari", "ios", "android", "edge", "random",
// "randomized".
std::span<const std::string_view> fingerprintNames();
inline constexpr std::string_view kDefaultFingerprint = "chrome";

// An error for a name not in the list, or when there is no randomness.
Result<std::shared_ptr<const HelloShape>> shapeForFingerprint(std::string_view name);

}  // namespace tvpn::proxy::tls13::shapes
