#include "service/net/dialer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/format.h"
#include "service/net/endpoint.h"
#include "service/net/resolver.h"
#include "service/net/route_table.h"
#include "service/net/socket_wait.h"
#include "service/os_error.h"

namespace tvpn {
namespace {

using Clock = std::chrono::steady_clock;

std::string hostPortText(const std::vector<std::uint8_t>& ip, int port) {
  return format(isIpv4(ip) ? "%s:%d" : "[%s]:%d", ipText(ip), port);
}

// Binding to the physical interface keeps the socket off the tunnel's
// routes; the mark lets it pass the service's rule sets.
Status prepare(int fd, const std::string& interface) {
  if (interface.empty()) return {};
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.data(), interface.size()) != 0)
    return osError("bind to device", interface, errno);
  std::uint32_t mark = kDirectMark;
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return osError("set mark", "", errno);
  return {};
}

// Waits for a non-blocking connect to finish before the deadline.
Status finishConnect(int fd, Clock::time_point deadline) {
  Result<bool> ready = waitReady(fd, POLLOUT, deadline);
  if (!ready) return ready.error();
  if (!*ready) return Error{"connection timed out"};
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return Error{errnoText(err)};
  return {};
}

}  // namespace

Result<UniqueFd> Dialer::dial(const std::string& host, int port, std::chrono::milliseconds limit) const {
  Clock::time_point deadline = Clock::now() + limit;
  auto addresses = resolveHost(host, limit, *this);
  if (!addresses) return errorf("dial %s: %w", host, addresses.error());
  Error last{"connection timed out"};
  for (const auto& ip : *addresses) {
    if (Clock::now() >= deadline) break;
    sockaddr_storage sa;
    socklen_t len = socketAddress(ip, port, sa);
    UniqueFd fd(::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return osError("socket", "", errno);
    Status prepared = prepare(fd.get(), interface_);
    if (!prepared) return prepared.error();
    Status connected;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) {
      connected = errno == EINPROGRESS ? finishConnect(fd.get(), deadline) : Error{errnoText(errno)};
    }
    if (connected) {
      int flags = ::fcntl(fd.get(), F_GETFL);
      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    last = errorf("connect %s: %w", hostPortText(ip, port), connected.error());
  }
  return last;
}

Dialer directDialer(const NetPaths& paths) { return Dialer(defaultRouteInterface(paths)); }

}  // namespace tvpn
