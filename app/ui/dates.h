#pragma once
// Texts for moments: how long ago a device was seen, and a short date.
#include <cstdint>
#include <optional>
#include <string>

namespace tvpn::ui {

std::int64_t nowSeconds();

// "Not seen in the app", "Seen just now", "Seen today", "Seen yesterday",
// "Seen N days ago", "Seen N weeks ago": elapsed time truncated to whole
// units, measured from `now` (seconds since the epoch).
std::string formatAgo(std::optional<std::int64_t> seen, std::int64_t now = nowSeconds());

// "1 Jan 2025" in local time; "—" for a value below 1.
std::string formatDate(std::int64_t seconds);

}  // namespace tvpn::ui
