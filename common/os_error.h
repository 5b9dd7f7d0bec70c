#pragma once
// Errors of system calls in the system's own words: "open /path: permission
// denied", lower case like every other message of the service, the tool and
// the app.
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvpn {

// The text of an errno value, first letter in lower case.
std::string errnoText(int err);

// "op subject: cause", or "op: cause" when there is no subject.
Error osError(std::string_view op, std::string_view subject, int err);

}  // namespace tvpn
