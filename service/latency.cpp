#include "service/latency.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "service/unique_fd.h"

namespace tvpn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPingLimit = std::chrono::seconds(3);
// Measurements carry the service's mark so they pass its own firewall
// tables and bypass the tunnel.
constexpr int kTrafficMark = 0xc0de;

bool connectBefore(const addrinfo& ai, Clock::time_point deadline) {
  UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd.valid()) return false;
  int mark = kTrafficMark;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0;
  }
}

}  // namespace

std::string joinHostPort(const std::string& host, int64_t port) {
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return text + ":" + std::to_string(port);
}

std::optional<std::chrono::nanoseconds> tcpPing(const std::string& host, int64_t port) {
  if (host.empty() || port <= 0 || port > 65535) return std::nullopt;
  auto start = Clock::now();
  auto deadline = start + kPingLimit;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  bool opened = false;
  for (addrinfo* ai = found; ai && !opened && Clock::now() < deadline; ai = ai->ai_next) {
    opened = connectBefore(*ai, deadline);
  }
  ::freeaddrinfo(found);
  if (!opened) return std::nullopt;
  return Clock::now() - start;
}

std::vector<int64_t> pingMany(const std::vector<pingTarget>& targets) {
  std::vector<int64_t> ms(targets.size(), -1);
  std::vector<std::thread> tasks;
  tasks.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    auto measure = [&ms, &targets, i] {
      if (auto d = tcpPing(targets[i].host, targets[i].port))
        ms[i] = std::chrono::duration_cast<std::chrono::milliseconds>(*d).count();
    };
    try {
      tasks.emplace_back(measure);
    } catch (const std::system_error&) {
      measure();  // no thread left: measure here rather than not at all
    }
  }
  for (std::thread& t : tasks) t.join();
  return ms;
}

}  // namespace tvpn
