#include "service/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace tvpn {
namespace {
std::mutex logLock;
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &utc);
  std::string line = stamp;
  line.append(message);
  line += '\n';
  std::lock_guard lock(logLock);
  // One write per line so lines stay whole even when stdout is a pipe shared
  // with other processes; a failed write is ignored.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tvpn
