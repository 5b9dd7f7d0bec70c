#pragma once
// Which full-window screen the app shows; the order is the index.
#include <string_view>

namespace tvpn {

enum class Phase { loading, privacy, signIn, pickService, devicesFull, home, blocked };

// The member's own name ("loading", "signIn", ...).
std::string_view phaseName(Phase phase);

}  // namespace tvpn
