#pragma once
// The service's one log: a line per event on standard output, prefixed with
// the UTC time ("2025-03-01 08:04:09 state connected"). The log lock is the
// innermost lock of the process: nothing that holds it takes another lock.
#include <string_view>

#include "common/format.h"

namespace tvpn {

void logLine(std::string_view message);

template <class... A>
void logf(std::string_view fmt, const A&... args) {
  logLine(format(fmt, args...));
}

}  // namespace tvpn
