// The service mode. Start: root test, the service's parts, crash recovery,
// signals, the control socket listening, the saved locations and the
// connection initialised, then the socket server accepting on a thread of
// its own. The main thread then only waits for the first of a termination
// signal or the server's end, and shuts the connection down. Handler
// threads are not awaited: the process exit ends them.
#include "service/service_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/descriptor_limit.h"
#include "service/ipc.h"
#include "service/log.h"
#include "service/net/net.h"
#include "service/resume_signal.h"

namespace tvpn {
namespace {

const char* signalName(int sig) { return sig == SIGINT ? "interrupt" : "terminated"; }

// The socket server's result, handed to the main thread once.
class ServerResult {
 public:
  ServerResult() : ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  void put(Status result) {
    {
      std::lock_guard guard(lock_);
      result_ = std::move(result);
    }
    uint64_t one = 1;
    (void)!::write(ready_.get(), &one, sizeof one);
  }
  Status take() {
    std::lock_guard guard(lock_);
    return result_.value_or(Status{});
  }
  int fd() const { return ready_.get(); }

 private:
  UniqueFd ready_;
  std::mutex lock_;
  std::optional<Status> result_;
};

// The socket listens first, so a client that comes meanwhile waits in its
// backlog; the saved locations and the connection are ready before the
// server accepts on a thread of its own. Any failure goes to `result`.
void startServing(ServiceContext& ctx, StopSignal& stop, ServerResult& result) {
  Result<Listener> listening = listenControl(SocketPaths::production());
  if (!listening) return result.put(listening.error());
  ctx.saved.loadSaved();
  ctx.connection.Init();
  // Lives until the process exits, as the context does.
  auto* listener = new Listener(std::move(*listening));
  try {
    std::thread([&ctx, &stop, &result, listener] { result.put(serve(stop, ctx, *listener)); }).detach();
  } catch (const std::system_error& e) {
    result.put(Error{e.what()});
  }
}

}  // namespace

int runConsole() {
  if (::geteuid() != 0) {
    std::fputs("the TembrinVPN service must run as root (it is started by systemd: tembrinvpn.service)\n", stderr);
    return 1;
  }
  // Any unknown word runs the service: a second start beside the running
  // one would take over its socket and, with the crash recovery, remove its
  // firewall table and DNS while it is connected.
  if (serviceListening()) {
    std::fprintf(stderr, "the TembrinVPN service is already running on %s\n", kSocketPath);
    return 1;
  }
  // Before anything holds descriptors: clients, nft, the TUN and the engine
  // then share the hard limit, not the default 1024.
  raiseDescriptorLimit();
  // Handler threads may still use these after runConsole returns, so they
  // live until the process exits.
  NetPaths paths = NetPaths::production();
  auto* saved = new SavedStore(paths.stateDir);
  auto* latency = new LatencyMeter(paths);
  auto* connection = new Connection(paths);
  auto* byLocation = new ConnectByLocation(*connection, *saved, *latency);
  connection->Recover();

  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals reach only the descriptor below; a second signal stays
  // pending and is never acted on.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  UniqueFd signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
  // A client that hangs up early must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto* ctx = new ServiceContext{*connection, *byLocation, *saved, *latency, DevicePaths::production(), {}};
  auto* stop = new StopSignal();
  new ResumeSignal([connection] { connection->Resumed(); });
  auto* result = new ServerResult();
  startServing(*ctx, *stop, *result);

  pollfd waits[2] = {{signals.get(), POLLIN, 0}, {result->fd(), POLLIN, 0}};
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {}
  signalfd_siginfo info{};
  if ((waits[0].revents & POLLIN) && ::read(signals.get(), &info, sizeof info) == sizeof info) {
    logf("signal %v: stopping", signalName(static_cast<int>(info.ssi_signo)));
    stop->close();
    connection->Shutdown();
    return 0;
  }
  Status ended = result->take();
  logf("socket server ended: %v", ended ? std::string("no error") : ended.error().message);
  connection->Shutdown();
  return 1;
}

}  // namespace tvpn
