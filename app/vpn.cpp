/*
 * Talks to the system service over a Unix socket, one connection for each request: a line of JSON
 * goes out, a line comes back, and the reply becomes either an object or an error. Commands and
 * queries share that exchange. Listeners are fed by a timer that runs only while at least one is
 * registered; each tick asks for the state and publishes it when its text differs from the last.
 * The listeners, the timer and the busy flag are static, so they are shared by the whole process.
 */
#include "app/vpn.h"

#include <gio/gunixsocketaddress.h>
#include <sys/un.h>

#include <climits>
#include <cmath>

namespace tvpn {
namespace {

using toolkit::AsyncResult;
using toolkit::GioCall;
using toolkit::GRef;
using Request = nlohmann::ordered_json;

constexpr gsize kChunk = 64 * 1024;
// Checked after a chunk is added, and only if that chunk did not end the reply.
constexpr gsize kReplyLimit = 16 * 1024 * 1024;

ServiceError notRunning() { return {"The TembrinVPN system service is not running.", true}; }
ServiceError noAnswer() { return {"No answer from the TembrinVPN system service.", false}; }

// Requests keep their members in the order the protocol lists them.
std::string requestText(const Request& request) {
  // The indent of -1 keeps the JSON on one line, which matters because a line break ends the
  // request. Invalid UTF-8 is replaced, where the default would throw.
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string command(const char* cmd) { return requestText(Request{{"cmd", cmd}}); }

// Published in place of a state when the request for it fails, so listeners hear of that too.
Json notReachable() { return Json{{"state", "disconnected"}, {"service", false}}; }

// The reply's verdict: the object itself, or the refusal it carries.
ServiceResult<Json> verdict(const std::string& text) {
  Result<Json> parsed = parseJson(text);
  if (!parsed) return noAnswer();
  if (!parsed->is_object()) return ServiceError{"Unexpected answer from the TembrinVPN service.", false};
  const Json* ok = findMember(*parsed, "ok");
  // Only an explicit false is a refusal; a reply without "ok", or with one of another type, is
  // returned as it is.
  if (ok && ok->is_boolean() && !ok->get<bool>()) {
    const Json* error = findMember(*parsed, "error");
    // An error that is not text is shown as its JSON; a missing, null or empty one gets the
    // general message.
    std::string message = !error || error->is_null() ? ""
                          : error->is_string()        ? error->get<std::string>()
                                                      : dumpJson(*error);
    return ServiceError{message.empty() ? "The service refused the request." : message, false};
  }
  return std::move(*parsed);
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

std::optional<int> latency(const Json& entry) {
  if (!entry.is_number()) return std::nullopt;
  double ms = entry.get<double>();
  // Written as a negation so that NaN is rejected along with negative numbers.
  if (!(ms >= 0)) return std::nullopt;
  // Converting a double beyond int's range is undefined, so large values are capped first: 12.9
  // gives 12, and 3e9 gives INT_MAX.
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(std::trunc(ms));
}

}  // namespace

// Ends the subscription held so far, then takes the other's id and leaves 0 behind, so the
// moved-from object's destructor removes nothing.
StateSubscription& StateSubscription::operator=(StateSubscription&& o) noexcept {
  if (this != &o) {
    if (id_) Vpn::_unlisten(id_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

StateSubscription::~StateSubscription() {
  if (id_) Vpn::_unlisten(id_);
}

// One full exchange with the service. Failing to get a connection gives notRunning(); failures
// after that, while writing, reading or decoding, give noAnswer(). The request is taken by value,
// so its bytes stay in the coroutine's frame while the asynchronous write uses them.
toolkit::Task<ServiceResult<Json>> Vpn::_call(std::string request) {
  // A path that fills sun_path exactly is refused too, since its closing null byte would not fit.
  if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path)) co_return notRunning();
  GRef<GSocketAddress> address(g_unix_socket_address_new(socketPath.c_str()));
  GRef<GSocketClient> client(g_socket_client_new());
  AsyncResult connected = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(address.get()), c, cb, d);
      },
      limits.connectMs);
  GRef<GSocketConnection> conn(g_socket_client_connect_finish(client.get(), connected.get(), nullptr));
  if (!conn) co_return notRunning();

  request += '\n';
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
  AsyncResult written = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_output_stream_write_all_async(out, request.data(), request.size(), G_PRIORITY_DEFAULT, c, cb, d);
      },
      limits.idleMs);
  if (!g_output_stream_write_all_finish(out, written.get(), nullptr, nullptr)) co_return noAnswer();

  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn.get()));
  std::string reply;
  for (;;) {
    AsyncResult r = co_await GioCall(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          g_input_stream_read_bytes_async(in, kChunk, G_PRIORITY_DEFAULT, c, cb, d);
        },
        limits.idleMs);
    // The idle limit is given to each read anew, so a long reply may take longer in total.
    GBytes* chunk = g_input_stream_read_bytes_finish(in, r.get(), nullptr);
    if (!chunk) co_return noAnswer();
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(chunk, &n));
    // GBytes may return null for an empty chunk.
    reply.append(data ? data : "", n);
    g_bytes_unref(chunk);
    // Zero bytes mean the stream has ended. That test comes first because back() must not be
    // called on an empty reply.
    if (n == 0 || reply.back() == '\n') break;
    if (reply.size() > kReplyLimit) co_return noAnswer();
  }
  // Checked on the whole reply, because a chunk may end in the middle of a character.
  if (!g_utf8_validate(reply.data(), static_cast<gssize>(reply.size()), nullptr)) co_return noAnswer();
  co_return verdict(trimmed(reply));
}

toolkit::Task<ServiceResult<Json>> Vpn::state() { co_return co_await _call(command("state")); }

toolkit::Task<ServiceResult<void>> Vpn::_command(std::string request) {
  ServiceResult<Json> r = co_await _call(std::move(request));
  // Refreshes the listeners without waiting for the next poll, after a refusal as well. Detached,
  // so the caller gets the command's result without waiting for it.
  _tick().detach();
  if (!r) co_return r.error();
  co_return ServiceResult<void>();
}

toolkit::Task<ServiceResult<void>> Vpn::start(std::string address, Json config, std::string country,
                                              std::string label, std::string route) {
  // The configuration travels as a string holding JSON, not as a nested object.
  Request req{{"cmd", "start"}, {"config", dumpJson(config)}, {"label", label}, {"country", country},
              {"route", route}, {"address", address},      {"killswitch", true}};
  if (!testRoutes.empty()) req["test_routes"] = testRoutes;
  co_return co_await _command(requestText(req));
}

toolkit::Task<ServiceResult<void>> Vpn::stop() { co_return co_await _command(command("stop")); }

toolkit::Task<ServiceResult<void>> Vpn::setLockdown(bool on) {
  // Built apart from the co_await: g++ 12 miscompiles an initializer list there.
  std::string request = requestText(Request{{"cmd", "set_lockdown"}, {"lockdown", on}});
  co_return co_await _command(std::move(request));
}

toolkit::Task<ServiceResult<bool>> Vpn::lockdown() {
  ServiceResult<Json> r = co_await _call(command("settings"));
  if (!r) co_return r.error();
  const Json* on = findMember(*r, "lockdown");
  // A missing or non-boolean setting reads as false.
  co_return on && on->is_boolean() && on->get<bool>();
}

toolkit::Task<ServiceResult<Json>> Vpn::deviceInfo() { co_return co_await _call(command("device")); }

// The reply is dropped, so a caller cannot tell whether the service took the list.
toolkit::Task<void> Vpn::setLocations(Json locations, std::string routePref) {
  Request req{{"cmd", "set_locations"}};
  req["locations"] = locations;
  req["route_pref"] = routePref;
  req["killswitch"] = true;
  (void)co_await _call(requestText(req));
}

// An empty outer result means no usable reply; an empty entry means no valid time for that target.
// For two targets, "ms" of [12.9, null] gives 12 and an empty entry.
toolkit::Task<std::optional<std::vector<std::optional<int>>>> Vpn::pingMany(
    std::vector<std::pair<std::string, int>> targets) {
  Request list = Request::array();
  for (const auto& [host, port] : targets) list.push_back(Request{{"host", host}, {"port", port}});
  Request req{{"cmd", "ping"}};
  req["targets"] = std::move(list);
  ServiceResult<Json> r = co_await _call(requestText(req));
  if (!r) co_return std::nullopt;
  const Json* ms = findMember(*r, "ms");
  size_t count = ms && ms->is_array() ? ms->size() : 0;
  // Times are matched to targets by position alone, so a list of another length cannot be used.
  if (count != targets.size()) co_return std::nullopt;
  std::vector<std::optional<int>> out;
  for (size_t i = 0; i < count; i++) out.push_back(latency((*ms)[i]));
  co_return out;
}

// Times a TCP connection made from this process, not through the service. Looking up a host name
// is part of the measured time.
toolkit::Task<std::optional<int>> Vpn::tcpPing(std::string host, int port) {
  if (host.empty() || port < 1 || port > 65535) co_return std::nullopt;
  GRef<GSocketConnectable> target(g_network_address_new(host.c_str(), static_cast<guint16>(port)));
  GRef<GSocketClient> client(g_socket_client_new());
  gint64 begun = g_get_monotonic_time();
  AsyncResult r = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_socket_client_connect_async(client.get(), target.get(), c, cb, d);
      },
      limits.connectMs);
  GRef<GSocketConnection> conn(g_socket_client_connect_finish(client.get(), r.get(), nullptr));
  if (!conn) co_return std::nullopt;
  // Taken before the connection is released, so closing it does not count. The clock is in
  // microseconds: 45900 gives 45.
  gint64 elapsed = g_get_monotonic_time() - begun;
  conn.reset();
  co_return static_cast<int>(elapsed / 1000);
}

StateSubscription Vpn::listen(StateListener listener) {
  int id = ++_nextId;
  _listeners.emplace(id, std::move(listener));
  // The listener is stored first, because the tick that starts polling returns at once when there
  // are none.
  if (_listeners.size() == 1) _startPoll();
  return StateSubscription(id);
}

void Vpn::_unlisten(int id) {
  // An unknown id erases nothing, and so does not stop the timer.
  if (_listeners.erase(id) && _listeners.empty()) _stopPoll();
}

void Vpn::_startPoll() {
  if (!_poll) _poll = g_timeout_add(limits.pollMs, &Vpn::_pollTick, nullptr);
  // Asks at once, so the first listener need not wait a full poll interval.
  _tick().detach();
}

// Forgetting the last text lets listeners of a restarted stream see the
// current state rather than wait for a change.
void Vpn::_stopPoll() {
  if (_poll) g_source_remove(_poll);
  _poll = 0;
  _lastJson.reset();
}

gboolean Vpn::_pollTick(gpointer) {
  _tick().detach();
  return G_SOURCE_CONTINUE;
}

toolkit::Task<void> Vpn::_tick() {
  if (_busy) co_return;  // a slow service never gets overlapping polls
  // With nobody listening there is nobody to tell, and a remembered text
  // would hide the current state from the next listener.
  if (_listeners.empty()) co_return;
  // Set before the first suspension, so a tick that arrives during the request sees it.
  _busy = true;
  ServiceResult<Json> r = co_await state();
  _publish(r ? *r : notReachable());
  _busy = false;
}

// Compares the serialized state with the last one sent and stays silent when they match; after
// _stopPoll() there is no last text, so the next state goes out.
void Vpn::_publish(const Json& state) {
  std::string text = dumpJson(state);
  if (_lastJson == text) return;
  _lastJson = text;
  // Listeners may subscribe or leave while being called, which could invalidate a map iterator, so
  // the loop runs over a copy of the ids.
  std::vector<int> ids;
  for (const auto& entry : _listeners) ids.push_back(entry.first);
  for (int id : ids) {
    auto it = _listeners.find(id);  // an earlier listener may have left
    if (it != _listeners.end()) {
      // A copy, so that a listener that ends its own subscription does not destroy the function
      // while it runs.
      StateListener listener = it->second;
      listener(state);
    }
  }
}

}  // namespace tvpn
