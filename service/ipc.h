#pragma once
#include <string>
#include <vector>

namespace tvpn {
// The "call" mode: one request to the running service, the reply printed.
int callCommand(const std::vector<std::string>& args);
}
