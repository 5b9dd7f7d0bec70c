/*
 * Stands in for everything around the app under test, so its requests and commands reach local
 * fakes. Backend starts a child process, learns its address from its log and publishes that
 * through environment variables, while Home points the XDG variables at a temporary tree; both
 * must exist before the code that reads those variables. Service answers on a Unix socket from the
 * same main loop as the test, so its replies go out only while runUntil or runFor turns that loop.
 * Each request is recorded, and the test reads the records back afterwards.
 */
#include "world.h"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>

#include "app/location.h"
#include "toolkit/preferences.h"
#include "toolkit/task.h"

namespace apptest {

using toolkit::AsyncResult;
using toolkit::GioCall;
using toolkit::GRef;
using toolkit::Task;

namespace {

std::string tempDir(const char* pattern) {
  gchar* d = g_dir_make_tmp(pattern, nullptr);
  std::string out = d;
  g_free(d);
  return out;
}

// A missing or unreadable file gives the same "" as an empty one, which lets callers poll for a
// file the backend has yet to write.
std::string readFile(const std::string& path) {
  gchar* text = nullptr;
  gsize n = 0;
  if (!g_file_get_contents(path.c_str(), &text, &n, nullptr)) return "";
  std::string out(text, n);
  g_free(text);
  return out;
}

// Runs in the child between fork and exec. The setting survives exec, so the backend gets SIGTERM
// even if the test crashes before a destructor runs.
void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// Malformed text becomes a null Json, so callers test the type before they look inside.
Json parsed(const std::string& text) {
  tvpn::Result<Json> r = tvpn::parseJson(text);
  return r ? *r : Json();
}

// One connection: read the request line, write the answer line.
Task<void> serve(GRef<GSocketConnection> conn, Service* service) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn.get()));
  std::string line;
  // A stream read may return only part of a line, so chunks are gathered until a newline shows up.
  // Zero bytes means end of stream or an error, and the connection is then dropped unanswered.
  while (line.find('\n') == std::string::npos) {
    AsyncResult r = co_await GioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      g_input_stream_read_bytes_async(in, 65536, G_PRIORITY_DEFAULT, c, cb, d);
    });
    GBytes* chunk = g_input_stream_read_bytes_finish(in, r.get(), nullptr);
    gsize n = chunk ? g_bytes_get_size(chunk) : 0;
    if (n) line.append(static_cast<const char*>(g_bytes_get_data(chunk, nullptr)), n);
    if (chunk) g_bytes_unref(chunk);
    if (n == 0) co_return;
  }
  // The write borrows this buffer while the coroutine is suspended, so the reply has to be a local
  // that lives in the coroutine frame.
  std::string reply = tvpn::dumpJson(service->answer(parsed(line))) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
  AsyncResult w = co_await GioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    g_output_stream_write_all_async(out, reply.data(), reply.size(), G_PRIORITY_DEFAULT, c, cb, d);
  });
  g_output_stream_write_all_finish(out, w.get(), nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(conn.get()), nullptr, nullptr);
}

}  // namespace

bool runUntil(const std::function<bool()>& done, double seconds) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  // Iterations never block, so the deadline is checked even when no event arrives; the 2 ms sleep
  // applies only when nothing was dispatched. done() runs repeatedly and once more after the loop,
  // so it should have no side effects.
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

void runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

Backend::Backend() {
  dir_ = tempDir("appstate-backend-XXXXXX");
  codesFile_ = dir_ + "/codes.json";
  logFile_ = dir_ + "/backend.log";
  GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_set_stdout_file_path(l, logFile_.c_str());
  g_subprocess_launcher_set_child_setup(l, dieWithParent, nullptr, nullptr);
  const std::string bin = std::string(TVPN_BINARY_DIR) + "/bin/dev-backend";
  proc_ = g_subprocess_launcher_spawn(l, nullptr, bin.c_str(), "--port", "0", "--codes-file", codesFile_.c_str(),
                                      nullptr);
  g_object_unref(l);
  // The first log line names the URL.
  for (int i = 0; proc_ && i < 200 && root.empty(); i++) {
    g_usleep(25000);
    std::string log = readFile(logFile_);
    size_t at = log.find("listening on ");
    if (at == std::string::npos) continue;
    root = log.substr(at + 13, log.find_first_of(" \n/", log.find("//", at) + 2) - at - 13);
  }
  setenv("TEMBRINVPN_API_URL", (root + "/wp-json/tvpn-app/v1").c_str(), 1);
  setenv("TEMBRINVPN_IP_URL", (root + "/cdn-cgi/trace").c_str(), 1);
}

Backend::~Backend() {
  // The process must be gone before its folder is removed, since its log is in there.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Backend::stop() {
  if (!proc_) return;
  g_subprocess_send_signal(proc_, SIGTERM);
  g_subprocess_wait(proc_, nullptr, nullptr);
  // Clearing the pointer makes a second stop() harmless, so a test may stop the backend early.
  g_clear_object(&proc_);
}

std::string Backend::code(const std::string& email) const {
  Json codes = parsed(readFile(codesFile_));
  const Json* c = codes.is_object() ? tvpn::findMember(codes, email) : nullptr;
  return c && c->is_string() ? c->get<std::string>() : "";
}

std::vector<Json> Backend::bodies(const std::string& method, const std::string& path) {
  SoupSession* s = soup_session_new();
  SoupMessage* m = soup_message_new("GET", (root + "/__dev/requests").c_str());
  GBytes* reply = soup_session_send_and_read(s, m, nullptr, nullptr);
  std::string text = reply ? std::string(static_cast<const char*>(g_bytes_get_data(reply, nullptr)),
                                         g_bytes_get_size(reply))
                           : "";
  if (reply) g_bytes_unref(reply);
  g_object_unref(m);
  g_object_unref(s);
  std::vector<Json> out;
  Json all = parsed(text);
  const Json* list = all.is_object() ? tvpn::findMember(all, "requests") : &all;
  if (!list || !list->is_array()) return out;
  for (const Json& r : *list) {
    // Matching the end of the path lets a test leave out the API prefix.
    if (tvpn::textOf(r, "method") == method && tvpn::textOf(r, "path").ends_with(path)) {
      // A body held as a string is parsed as JSON, another value is kept as it is, and a missing
      // one becomes null, so each matching request yields one entry.
      const Json* body = tvpn::findMember(r, "body");
      out.push_back(body && body->is_string() ? parsed(body->get<std::string>()) : body ? *body : Json());
    }
  }
  return out;
}

void Backend::fail(const Json& rule) {
  SoupSession* s = soup_session_new();
  SoupMessage* m = soup_message_new("POST", (root + "/__dev/failures").c_str());
  std::string text = tvpn::dumpJson(rule);
  GBytes* body = g_bytes_new(text.data(), text.size());
  soup_message_set_request_body_from_bytes(m, "application/json", body);
  g_bytes_unref(body);
  GBytes* reply = soup_session_send_and_read(s, m, nullptr, nullptr);
  if (reply) g_bytes_unref(reply);
  g_object_unref(m);
  g_object_unref(s);
}

Service::Service(std::string p) : path(std::move(p)) {}

Service::~Service() { close(); }

void Service::listen() {
  service_ = g_socket_service_new();
  GRef<GSocketAddress> addr(g_unix_socket_address_new(path.c_str()));
  g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr.get(), G_SOCKET_TYPE_STREAM,
                                G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_signal_connect(service_, "incoming", G_CALLBACK(&Service::incoming), this);
  g_socket_service_start(service_);
}

void Service::close() {
  if (!service_) return;
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_socket_service_stop(service_);
  g_clear_object(&service_);
  // Closing the listener leaves the socket file behind, and a later listen() on the same path
  // could not bind over it.
  g_unlink(path.c_str());
}

gboolean Service::incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer self) {
  // The signal lends conn only for this call, so the detached coroutine takes its own reference.
  // It keeps a plain pointer to the Service, which must outlive it.
  serve(GRef<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(conn))), static_cast<Service*>(self)).detach();
  return TRUE;
}

Json Service::answer(const Json& request) {
  // Recorded before any decision, so refused commands count in commands() and starts() too.
  requests.push_back(request);
  std::string cmd = tvpn::textOf(request, "cmd");
  if (cmd == "state") return state;
  if (cmd == "device") return device;
  if (cmd == "settings") return Json{{"lockdown", lockdown}};
  if (cmd == "ping") return ms.is_null() ? Json{{"ok", false}, {"error", "cannot measure"}} : Json{{"ms", ms}};
  if (cmd == "set_lockdown") {
    if (refuseLockdown) return Json{{"ok", false}, {"error", "lockdown: refused"}};
    lockdown = request.value("lockdown", false);
  }
  if (cmd == "stop") state = Json{{"state", "disconnected"}, {"blocking", lockdown}};
  if (cmd == "start") {
    // A refusal returns before the state changes, so later polls still show the previous one.
    if (!refuseStart.empty()) return Json{{"ok", false}, {"error", refuseStart}};
    std::string route = tvpn::textOf(request, "route");
    // An unlisted route stays at "connecting". With outcome["a"] = "failed", a start on "a" still
    // replies ok, and the next "state" poll shows "failed" with blocking true.
    std::string end = outcome.count(route) ? outcome[route] : "never";
    state = Json{{"state", end == "never" ? std::string("connecting") : end},
                 {"route", route},
                 {"label", tvpn::textOf(request, "label")},
                 {"blocking", end == "failed"}};
  }
  return Json{{"ok", true}};
}

std::vector<std::string> Service::commands() const {
  std::vector<std::string> out;
  for (const Json& r : requests) {
    std::string cmd = tvpn::textOf(r, "cmd");
    if (cmd != "state") out.push_back(cmd);
  }
  return out;
}

std::vector<std::string> Service::starts() const {
  std::vector<std::string> out;
  for (const Json& r : requests) {
    if (tvpn::textOf(r, "cmd") == "start") out.push_back(tvpn::textOf(r, "route"));
  }
  return out;
}

Home::Home() : path(tempDir("appstate-home-XXXXXX")) {
  for (const char* sub : {"data", "config", "run"}) std::filesystem::create_directories(path + "/" + sub);
  // GLib caches the XDG folders on first use, so a Home must be built before anything asks for
  // them.
  setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (path + "/run").c_str(), 1);
}

Home::~Home() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

void Home::acceptPrivacy() {
  toolkit::Preferences prefs = toolkit::Preferences::open(toolkit::Preferences::pathFor("tembrinvpn"));
  (void)prefs.setBool("privacy_ok", true);
}

}  // namespace apptest
