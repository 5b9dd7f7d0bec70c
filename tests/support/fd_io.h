#pragma once
// Blocking reads on a test's own end of a socket.
#include <unistd.h>

#include <cstddef>
#include <string>

namespace tvpn::test {

// n bytes, or fewer when the stream ends or breaks first.
inline std::string readExactly(int fd, size_t n) {
  std::string out(n, '\0');
  for (size_t at = 0; at < n;) {
    ssize_t got = ::read(fd, out.data() + at, n - at);
    if (got <= 0) return out.substr(0, at);
    at += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace tvpn::test
