// dev-backend: a local stand-in for the app's backend API, for the demo and
// the tests. It serves the API below the base path, the public-IP trace page
// and a small control API under /__dev/ through which tests switch failures
// on, read the sign-in codes and see the requests that came in.
//
//   dev-backend [--listen ADDR] [--port N] [--fixture FILE] [--codes-file FILE]
//
// Port 0 picks a free port; the first line on standard output names the URL.
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "common/json.h"
#include "tools/dev-backend/backend.h"
#include "tools/dev-backend/failures.h"

namespace devbackend {
namespace {

constexpr const char* kBasePath = "/wp-json/tvpn-app/v1";
// Past this many, record() drops the oldest request.
constexpr size_t kRequestLog = 200;

// Stamps the line in UTC and flushes it, since output to a pipe is otherwise buffered and a script
// waiting for the URL line would hang.
void logLine(const std::string& message) {
  char stamp[32];
  time_t t = time(nullptr);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", gmtime(&t));
  printf("%s %s\n", stamp, message.c_str());
  fflush(stdout);
}

// State shared by the request handlers. It lives on the stack of run(), which hands out its
// address, so it must stay in place until the server is gone. The handlers and timers run on the
// one main loop, so nothing here is locked.
struct Server {
  Backend backend;
  Failures failures;
  Json trace = Json::object();
  std::string codesFile;
  // The latest code for each email; a new one replaces the old.
  Json codes = Json::object();
  std::deque<Json> requests;
};

// The body is copied because callers pass strings that die before libsoup sends them. An empty
// body goes out without a content type.
void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(msg, body.empty() ? nullptr : type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respondJson(SoupServerMessage* msg, int status, const Json& body) {
  respond(msg, status, "application/json; charset=utf-8", tvpn::dumpJson(body));
}

// Uses the stored length, so zero bytes inside the body survive. No body gives an empty string.
std::string requestBody(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  return body && body->data ? std::string(body->data, static_cast<size_t>(body->length)) : "";
}

// Method, path, headers in the order they came, body: what tests check.
void record(Server& s, SoupServerMessage* msg, const std::string& path) {
  Json headers = Json::array();
  SoupMessageHeadersIter it;
  const char *name, *value;
  soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
  while (soup_message_headers_iter_next(&it, &name, &value)) headers.push_back(Json::array({name, value}));
  // The body is kept as raw text, so one that is not valid JSON can still be inspected.
  s.requests.push_back(Json{{"method", soup_server_message_get_method(msg)},
                            {"path", path},
                            {"headers", headers},
                            {"body", requestBody(msg)}});
  if (s.requests.size() > kRequestLog) s.requests.pop_front();
}

// Rewrites the whole file on each call. GLib writes a temporary file and renames it over the old
// one, so a polling reader does not catch half a document. A failed write is only logged, and the
// sign-in goes on.
void writeCodes(Server& s) {
  if (s.codesFile.empty()) return;
  std::string text = tvpn::dumpJsonIndented(s.codes, 2) + "\n";
  GError* err = nullptr;
  if (!g_file_set_contents(s.codesFile.c_str(), text.data(), static_cast<gssize>(text.size()), &err)) {
    logLine(std::string("codes file: ") + err->message);
    g_error_free(err);
  }
}

// The scheme is matched in any letter case and its 7 characters are skipped: "bearer abc" gives
// "abc". A missing header or another scheme gives an empty token.
std::string bearer(SoupServerMessage* msg) {
  const char* auth = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  if (!auth || g_ascii_strncasecmp(auth, "Bearer ", 7) != 0) return "";
  return auth + 7;
}

// A reply held back for a while, then sent.
struct Delayed {
  // A reference of its own, taken in reply() and released in sendDelayed(), keeps the message
  // alive while the timer runs.
  SoupServerMessage* msg;
  int status;
  std::string type;
  std::string body;
};

// Runs once per delayed reply. The response has to be set before the message is unpaused, and the
// reference is dropped only after that.
gboolean sendDelayed(gpointer data) {
  auto* d = static_cast<Delayed*>(data);
  respond(d->msg, d->status, d->type.c_str(), d->body);
  soup_server_message_unpause(d->msg);
  g_object_unref(d->msg);
  delete d;
  return G_SOURCE_REMOVE;
}

void reply(SoupServerMessage* msg, int delayMs, int status, const std::string& type, const std::string& body) {
  if (delayMs <= 0) {
    respond(msg, status, type.c_str(), body);
    return;
  }
  // Without the pause, libsoup would finish the message as soon as the handler returned, before
  // any response was set. The timer does not block the loop, so other requests are answered in the
  // meantime.
  soup_server_message_pause(msg);
  g_timeout_add(static_cast<guint>(delayMs), sendDelayed,
                new Delayed{SOUP_SERVER_MESSAGE(g_object_ref(msg)), status, type, body});
}

// The failure rule is taken before the body is read. A rule with a status therefore answers
// without reaching the backend and changes none of its state. A rule with only a delay lets the
// backend act at once and holds back just the reply.
void serveApi(Server& s, SoupServerMessage* msg, const std::string& apiPath) {
  const std::string method = soup_server_message_get_method(msg);
  std::optional<Failure> failure = s.failures.take(method, apiPath);
  const int delay = failure ? failure->delayMs : 0;
  if (failure && failure->status) {
    logLine(method + " " + apiPath + " -> " + std::to_string(failure->status) + " (switched failure)");
    reply(msg, delay, failure->status, failure->contentType, failure->body);
    return;
  }
  const std::string raw = requestBody(msg);
  // An empty body becomes a null value, which the backend accepts as "none sent". Text that does
  // not parse gets a 400 here and never reaches the backend.
  tvpn::Result<Json> body = raw.empty() ? tvpn::Result<Json>(Json()) : tvpn::parseJson(raw);
  Reply r = body ? s.backend.handle(ApiRequest{method, apiPath, bearer(msg), *body})
                 : Reply{400, Json{{"code", "bad_request"}, {"message", "The request could not be read."}}};
  logLine(method + " " + apiPath + " -> " + std::to_string(r.status));
  reply(msg, delay, r.status, "application/json; charset=utf-8", tvpn::dumpJson(r.body));
}

// Answers in key=value lines. The fixture's "trace" object can set ip and loc; otherwise the
// caller's own address and "XX" are given.
void serveTrace(Server& s, SoupServerMessage* msg) {
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  std::string ip = s.trace.value("ip", std::string(soup_server_message_get_remote_host(msg)));
  std::string body = std::string("fl=dev\nh=") + (host ? host : "") + "\nip=" + ip +
                     "\nts=" + std::to_string(g_get_real_time() / G_USEC_PER_SEC) +
                     "\nvisit_scheme=http\nloc=" + s.trace.value("loc", std::string("XX")) + "\nwarp=off\n";
  respond(msg, 200, "text/plain", body);
}

// These requests are not recorded, so reading the log does not alter it. A known path with the
// wrong method falls through to the 404 at the end.
void serveControl(Server& s, SoupServerMessage* msg, const std::string& path) {
  const std::string method = soup_server_message_get_method(msg);
  if (path == "/__dev/failures" && method == "POST") {
    tvpn::Result<Json> rule = tvpn::parseJson(requestBody(msg));
    // A parse error is carried over as a status, so bad JSON and a bad rule share the 400 below.
    tvpn::Status added = rule ? s.failures.add(*rule) : tvpn::Status(rule.error());
    if (!added) return respondJson(msg, 400, Json{{"error", added.error().message}});
    logLine("failure switched on: " + tvpn::dumpJson(*rule));
    return respondJson(msg, 200, Json{{"ok", true}});
  }
  if (path == "/__dev/failures" && method == "DELETE") {
    s.failures.clear();
    return respondJson(msg, 200, Json{{"ok", true}});
  }
  if (path == "/__dev/requests" && method == "GET") {
    // Oldest first.
    return respondJson(msg, 200, Json{{"requests", std::vector<Json>(s.requests.begin(), s.requests.end())}});
  }
  if (path == "/__dev/requests" && method == "DELETE") {
    s.requests.clear();
    return respondJson(msg, 200, Json{{"ok", true}});
  }
  if (path == "/__dev/codes" && method == "GET") return respondJson(msg, 200, s.codes);
  respondJson(msg, 404, Json{{"error", "no such control endpoint"}});
}

void handle(SoupServer*, SoupServerMessage* msg, const char* pathArg, GHashTable*, gpointer data) {
  Server& s = *static_cast<Server*>(data);
  const std::string path = pathArg ? pathArg : "/";
  const std::string base = kBasePath;
  // The slash is part of the test but stays in the result: "/wp-json/tvpn-app/v1/config" becomes
  // "/config". Recording comes first, so requests answered by a switched failure are logged too.
  if (path.rfind(base + "/", 0) == 0) {
    record(s, msg, path.substr(base.size()));
    serveApi(s, msg, path.substr(base.size()));
  } else if (path == "/cdn-cgi/trace") {
    record(s, msg, path);
    serveTrace(s, msg);
  } else if (path.rfind("/__dev/", 0) == 0) {
    serveControl(s, msg, path);
  } else {
    respondJson(msg, 404, Json{{"code", "not_found"}, {"message", "No such page."}});
  }
}

// GLib calls this from the main loop, not inside the signal handler, so ordinary calls are allowed
// here.
gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Returns 2 for bad options or a bad address, 1 when the fixture or the listening fails, and 0
// after SIGINT or SIGTERM.
int run(int argc, char** argv) {
  gchar* listen = nullptr;
  gint port = 8787;
  gchar* fixturePath = nullptr;
  gchar* codesFile = nullptr;
  GOptionEntry entries[] = {
      {"listen", 0, 0, G_OPTION_ARG_STRING, &listen, "address to listen on (127.0.0.1)", "ADDR"},
      {"port", 0, 0, G_OPTION_ARG_INT, &port, "port, 0 for any free one (8787)", "N"},
      {"fixture", 0, 0, G_OPTION_ARG_FILENAME, &fixturePath, "JSON fixture with the initial state", "FILE"},
      {"codes-file", 0, 0, G_OPTION_ARG_FILENAME, &codesFile, "file the sign-in codes are written to", "FILE"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* options = g_option_context_new("- local backend for the TembrinVPN app");
  g_option_context_add_main_entries(options, entries, nullptr);
  GError* err = nullptr;
  bool parsed = g_option_context_parse(options, &argc, &argv, &err);
  g_option_context_free(options);
  if (!parsed) {
    fprintf(stderr, "dev-backend: %s\n", err->message);
    return 2;
  }
  const std::string address = listen ? listen : "127.0.0.1";
  const std::string fixtureFile = fixturePath ? fixturePath : DEV_BACKEND_DEMO_FIXTURE;

  gchar* text = nullptr;
  if (!g_file_get_contents(fixtureFile.c_str(), &text, nullptr, &err)) {
    fprintf(stderr, "dev-backend: fixture: %s\n", err->message);
    return 1;
  }
  tvpn::Result<Json> fixture = tvpn::parseJson(text);
  g_free(text);
  if (!fixture) {
    fprintf(stderr, "dev-backend: fixture %s: %s\n", fixtureFile.c_str(), fixture.error().message.c_str());
    return 1;
  }
  tvpn::Result<Backend> backend = Backend::fromFixture(*fixture);
  if (!backend) {
    fprintf(stderr, "dev-backend: %s\n", backend.error().message.c_str());
    return 1;
  }
  // Filled in the order of the members of Server, so a new member must be added in the matching
  // place.
  Server s{std::move(*backend), Failures(), fixture->value("trace", Json::object()), codesFile ? codesFile : "",
           Json::object(), {}};
  // Same rule format as the control API; one bad rule stops the start.
  for (const Json& rule : fixture->value("failures", Json::array())) {
    tvpn::Status added = s.failures.add(rule);
    if (!added) {
      fprintf(stderr, "dev-backend: fixture failure: %s\n", added.error().message.c_str());
      return 1;
    }
  }
  // Set only after the backend has moved into s, because the callback keeps a reference to s.
  s.backend.onCode = [&s](const std::string& email, const std::string& code) {
    logLine("sign-in code for " + email + ": " + code);
    s.codes[email] = code;
    writeCodes(s);
  };
  // Writes an empty object at the start, so the file exists before the first sign-in and holds no
  // codes from an earlier run.
  writeCodes(s);

  // The trailing space makes libsoup append its own name and version.
  SoupServer* server = soup_server_new("server-header", "dev-backend ", nullptr);
  // A null path sends every request to handle(), which does the routing.
  soup_server_add_handler(server, nullptr, handle, &s, nullptr);
  GInetAddress* inet = g_inet_address_new_from_string(address.c_str());
  // Only numeric addresses parse, so "localhost" ends here. The port range is checked before the
  // cast to 16 bits, where 65536 would wrap to 0.
  if (!inet || port < 0 || port > 65535) {
    fprintf(stderr, "dev-backend: bad listen address %s port %d\n", address.c_str(), port);
    return 2;
  }
  GSocketAddress* sockaddr = g_inet_socket_address_new(inet, static_cast<guint16>(port));
  g_object_unref(inet);
  bool listening = soup_server_listen(server, sockaddr, SoupServerListenOptions(0), &err);
  g_object_unref(sockaddr);
  if (!listening) {
    fprintf(stderr, "dev-backend: listen: %s\n", err->message);
    return 1;
  }
  // Read back from the server because with port 0 the real port is known only once it listens.
  GSList* uris = soup_server_get_uris(server);
  gchar* url = g_uri_to_string(static_cast<GUri*>(uris->data));
  // The URL already ends in a slash, so the one that starts the base path is skipped.
  logLine(std::string("dev-backend listening on ") + url + " (API at " + url + (kBasePath + 1) + ")");
  g_free(url);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Released while s still exists, since the handler holds a pointer to it.
  g_object_unref(server);
  g_free(listen);
  g_free(fixturePath);
  g_free(codesFile);
  return 0;
}

}  // namespace
}  // namespace devbackend

int main(int argc, char** argv) { return devbackend::run(argc, argv); }
