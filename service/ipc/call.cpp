// The "call" mode: a minimal client of the control socket for scripts and
// diagnosis. Everything it prints, errors included, goes to stdout.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/os_error.h"
#include "service/ipc.h"
#include "service/ipc/line_io.h"
#include "service/text.h"

namespace tvpn {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(3);
constexpr auto kCallDeadline = std::chrono::seconds(15);
constexpr size_t kStdinLimit = 1024 * 1024;
// Replies are small; the cap only keeps a broken server from filling memory.
constexpr size_t kReplyLimit = 64 * 1024 * 1024;

void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Result<std::string> readStdin() {
  std::string text;
  char buf[65536];
  while (text.size() < kStdinLimit) {
    ssize_t n = ::read(STDIN_FILENO, buf, std::min(sizeof buf, kStdinLimit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", "stdin", errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Connects fd to the socket at path; 0, or the errno of the failure (EAGAIN:
// the backlog stayed full).
int connectTo(int fd, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A blocking connect waits for room in a full backlog as long as the send
  // time-out allows.
  timeval limit{static_cast<time_t>(kConnectLimit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
}

Result<UniqueFd> dial(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return osError("socket", "", errno);
  if (int err = connectTo(fd.get(), path)) return osError("connect", path, err == EAGAIN ? ETIMEDOUT : err);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return osError("fcntl", path, errno);
  return fd;
}

}  // namespace

bool serviceListening(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  int err = connectTo(fd.get(), path);
  return err == 0 || err == EAGAIN;  // a full backlog: someone listens all the same
}

int callCommand(const std::vector<std::string>& args, const std::string& socketPath) {
  if (args.size() != 1) {
    say("usage: call '{\"cmd\":\"state\"}'   (or - to read the request from stdin)");
    return 2;
  }
  std::string text = args[0];
  if (text == "-") {
    Result<std::string> in = readStdin();
    if (!in) {
      say(in.error().message);
      return 1;
    }
    text = std::move(*in);
  }
  Result<UniqueFd> conn = dial(socketPath);
  if (!conn) {
    say("the TembrinVPN service is not running: " + conn.error().message);
    return 1;
  }
  Deadline deadline = std::chrono::steady_clock::now() + kCallDeadline;
  std::string line = std::string(trimSpace(text)) + "\n";
  if (Status sent = writeAll(conn->get(), line, deadline); !sent) {
    say(sent.error().message);
    return 1;
  }
  LineRead reply = readLine(conn->get(), deadline, kReplyLimit);
  if (reply.bytes.empty()) {
    say(reply.errorText());
    return 1;
  }
  say(trimSpace(reply.bytes));
  return 0;
}

}  // namespace tvpn
