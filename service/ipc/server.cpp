// The control socket's server side. One thread accepts; each admitted
// connection is handled on a detached thread of its own that ends with its
// connection, which the fixed deadline bounds to about ten seconds plus the
// command. The accept thread learns the peer from the kernel first and
// refuses a connection over its user's cap at once, with an error line, so
// a flood holds neither threads nor descriptors nor memory of ours.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/os_error.h"
#include "service/ipc.h"
#include "service/ipc/line_io.h"
#include "service/log.h"
#include "service/version.h"

namespace tvpn {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);
constexpr size_t kRequestLimit = 1024 * 1024;
// Peers that may only read send at most a "ping" with 64 targets: a few KiB.
// Decoded, a line takes up to about twenty times its size in memory.
constexpr size_t kReaderRequestLimit = 64 * 1024;
// Refusals closer together than this are one burst, logged once.
constexpr auto kBurstGap = std::chrono::seconds(10);
constexpr std::string_view kBusyReply = "{\"error\":\"service busy: too many connections\",\"ok\":false}\n";

// Accept errors that say nothing about the listening socket itself: a
// client that gave up, or a moment without file descriptors or memory. A
// local user must not be able to end the service by opening connections.
bool transientAcceptError(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO ||
         err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPERM;
}

bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Logs the first refusal of each burst only: a flood must not flood the log.
class RefusalLog {
 public:
  void refused(uid_t uid) {
    auto now = std::chrono::steady_clock::now();
    if (!last_ || now - *last_ >= kBurstGap)
      logf("control socket busy: refusing connections over the cap (first from uid %d)", static_cast<long long>(uid));
    last_ = now;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Answers a refused connection without waiting: the socket's buffer is
// empty, so the short line fits unless the peer is already gone.
void refuse(UniqueFd conn, uid_t uid, RefusalLog& log) {
  (void)::send(conn.get(), kBusyReply.data(), kBusyReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  log.refused(uid);
}

// Waits for a connection or the stop signal; false once stopped.
bool waitForClient(int listenFd, const StopSignal& stop) {
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {}
  return !stop.closed();
}

}  // namespace

Result<Listener> platformListen(const SocketPaths& paths) {
  if (Status made = makeDirs(paths.dir, 0755); !made) return made.error();
  // The folder is the service's own: whatever made it, clients must reach in.
  if (::chmod(paths.dir.c_str(), 0755) != 0) return osError("chmod", paths.dir, errno);
  ::unlink(paths.path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (paths.path.size() >= sizeof addr.sun_path) return osError("listen unix", paths.path, ENAMETOOLONG);
  std::memcpy(addr.sun_path, paths.path.c_str(), paths.path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return osError("socket", "", errno);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return osError("listen unix", paths.path, errno);
  if (::chmod(paths.path.c_str(), 0666) != 0) return osError("chmod", paths.path, errno);
  return Listener{std::move(fd), paths.path};
}

void handle(UniqueFd conn, std::optional<Peer> peer, ServiceContext& ctx) {
  Deadline deadline = std::chrono::steady_clock::now() + kDeadline;
  Caller caller = callerOf(std::move(peer));
  LineRead line = readLine(conn.get(), deadline, caller.mayChange ? kRequestLimit : kReaderRequestLimit);
  if (line.bytes.empty()) return;  // closed at once or silent: no reply
  Result<request> req = decodeRequest(line.bytes);
  Json reply = req ? dispatch(ctx, *req, caller) : Json{{"ok", false}, {"error", "bad request"}};
  if (writeAll(conn.get(), dumpJson(reply) + "\n", deadline)) drainBeforeClose(conn.get(), deadline);
}

Result<Listener> listenControl(const SocketPaths& paths) {
  Result<Listener> listener = platformListen(paths);
  if (!listener) return errorf("listen: %w", listener.error());
  logf("service %s listening on %s", kVersion, listener->path);
  return listener;
}

Status serve(StopSignal& stop, ServiceContext& ctx, const Listener& listener) {
  RefusalLog refusals;
  for (;;) {
    if (!waitForClient(listener.fd.get(), stop)) return {};
    UniqueFd conn(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) {
      int err = errno;
      if (stop.closed()) return {};
      if (!transientAcceptError(err)) return osError("accept", "", err);
      // Give the system a moment to release descriptors rather than spin.
      if (outOfResources(err)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::optional<Peer> peer = peerOf(conn.get());
    // An unknown peer counts as a user of its own, never as root.
    uid_t uid = peer ? peer->uid : static_cast<uid_t>(-1);
    std::optional<Admission::Ticket> ticket = ctx.admission.admit(uid);
    if (!ticket) {
      refuse(std::move(conn), uid, refusals);
      continue;
    }
    try {
      std::thread([conn = std::move(conn), peer = std::move(peer), ticket = std::move(*ticket), &ctx]() mutable {
        handle(std::move(conn), std::move(peer), ctx);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection is closed without a reply.
    }
  }
}

}  // namespace tvpn
