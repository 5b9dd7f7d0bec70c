#pragma once
// Host names looked up with the system resolver under a time limit.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace tvpn {

// Every address of `host`, both families, in the resolver's order. A literal
// address is returned as it is, without a lookup. A name with no address at
// all is a failure, as is a lookup that has not ended within `limit`.
Result<std::vector<std::vector<std::uint8_t>>> resolveHost(const std::string& host,
                                                           std::chrono::milliseconds limit);

}  // namespace tvpn
