#pragma once
#include <string>
#include <vector>

namespace tvpn {
// The "probe" mode: test one route configuration through a private engine.
int probeCommand(const std::vector<std::string>& args);
}
