#pragma once
// System failures as the service's error texts: the operation, what it acted
// on, and the system's reason in lower case ("open /etc/resolv.conf: permission denied").
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvpn {

// The system's text for an errno value, first letter in lower case.
std::string errnoText(int err);

// "OP SUBJECT: reason", or "OP: reason" when the subject is empty.
Error sysError(std::string_view op, std::string_view subject, int err);

}  // namespace tvpn
