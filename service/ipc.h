#pragma once
// The control socket: one JSON request line and one JSON reply line per
// connection, at "/run/tembrinvpn/service.sock" (folder 0755, socket 0666).
// One thread accepts; every admitted connection is served on a thread of its
// own under a 10-second deadline, so a slow client never holds up another and
// no thread outlives its connection by more than that. How many are admitted
// at once, in all and per user, is capped (ipc/admission.h).
#include <optional>
#include <string>
#include <vector>

#include "common/control_protocol.h"
#include "common/json.h"
#include "common/result.h"
#include "service/device.h"
#include "service/connect.h"
#include "service/connection.h"
#include "service/ipc/admission.h"
#include "service/ipc/peer.h"
#include "service/latency.h"
#include "service/request.h"
#include "service/saved.h"
#include "service/stop_signal.h"
#include "common/unique_fd.h"

namespace tvpn {

using control::kSocketDir;
using control::kSocketPath;

struct SocketPaths {
  std::string dir;
  std::string path;
  static SocketPaths production() { return {kSocketDir, kSocketPath}; }
};

// What the commands work on, each handed in by the service's main sequence;
// lives as long as the process, as do the handlers' tickets it hands out.
struct ServiceContext {
  Connection& connection;
  ConnectByLocation& connectByLocation;
  SavedStore& saved;
  LatencyMeter& latency;
  DevicePaths device;
  Admission admission;
};

struct Listener {
  UniqueFd fd;
  std::string path;
};

// Makes the folder, replaces a stale socket file, listens, opens the mode.
Result<Listener> platformListen(const SocketPaths& paths);

// Listens on the control socket and logs that it does; the error is
// "listen: ...".
Result<Listener> listenControl(const SocketPaths& paths);

// Accepts until the stop signal (no error then) or an accept error.
Status serve(StopSignal& stop, ServiceContext& ctx, const Listener& listener);

// Serves one accepted connection (non-blocking socket) from `peer` and
// closes it.
void handle(UniqueFd conn, std::optional<Peer> peer, ServiceContext& ctx);

// Runs one decoded request for the caller and answers the reply object.
Json dispatch(ServiceContext& ctx, const request& req, const Caller& caller);

// Whether a service already accepts connections at path: a second one must
// neither take its socket nor undo its host changes.
bool serviceListening(const std::string& path = kSocketPath);

// The "call" mode: sends one request (the argument, or stdin for "-") and
// prints the reply; 0 whenever a reply came, 1 on failure, 2 on usage.
int callCommand(const std::vector<std::string>& args, const std::string& socketPath = kSocketPath);

}  // namespace tvpn
