#pragma once
#include <string>

#include "common/json.h"

namespace tvpn::cli {

// The "locations" output for a reply of the service: the "auto" line, then
// one row per location sorted by lower-cased name (stable).
std::string locationsListing(const Json& reply);

}  // namespace tvpn::cli
