#include "service/ipc/line_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/os_error.h"

namespace tvpn {
namespace {

constexpr size_t kBlock = 64 * 1024;

// Waits until fd is ready for `events`; false on deadline (errno ETIMEDOUT)
// or failure.
bool waitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) { errno = ETIMEDOUT; return false; }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::string LineRead::errorText() const {
  switch (end) {
    case End::Line: return {};
    case End::Eof: return "read: connection closed";
    case End::Limit: return "read: line too long";
    case End::Timeout: return "read: timed out";
    case End::Failed: break;
  }
  return osError("read", "", err).message;
}

LineRead readLine(int fd, Deadline deadline, size_t limit) {
  LineRead r;
  std::vector<char> block(kBlock);
  while (r.bytes.size() < limit) {
    ssize_t n = ::recv(fd, block.data(), std::min(kBlock, limit - r.bytes.size()), 0);
    if (n > 0) {
      auto chunk = std::string_view(block.data(), static_cast<size_t>(n));
      size_t lf = chunk.find('\n');
      r.bytes.append(chunk.substr(0, lf == std::string_view::npos ? chunk.size() : lf + 1));
      if (lf != std::string_view::npos) { r.end = LineRead::End::Line; return r; }
      continue;
    }
    if (n == 0) { r.end = LineRead::End::Eof; return r; }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (waitReady(fd, POLLIN, deadline)) continue;
    }
    r.end = errno == ETIMEDOUT ? LineRead::End::Timeout : LineRead::End::Failed;
    r.err = errno;
    return r;
  }
  r.end = LineRead::End::Limit;
  return r;
}

void drainBeforeClose(int fd, Deadline deadline) {
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return;
  ::shutdown(fd, SHUT_WR);
  std::vector<char> block(kBlock);
  for (;;) {
    ssize_t n = ::recv(fd, block.data(), block.size(), 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLIN, deadline)) continue;
    return;
  }
}

Status writeAll(int fd, std::string_view data, Deadline deadline) {
  // A reply that comes after the deadline is lost, as reading would be.
  if (std::chrono::steady_clock::now() >= deadline) return osError("write", "", ETIMEDOUT);
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) { data.remove_prefix(static_cast<size_t>(n)); continue; }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLOUT, deadline)) continue;
    return osError("write", "", errno);
  }
  return {};
}

}  // namespace tvpn
