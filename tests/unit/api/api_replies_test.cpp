// The backend client against a small in-process HTTP server on loopback that
// gives the odd replies a real backend or a proxy in between may give.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <map>

#include "app/api.h"
#include "app/app_config.h"

using toolkit::blockOn;
using tvpn::Json;
using tvpn::Api;
using tvpn::ApiResult;
using tvpn::AppConfig;

namespace {

// One fixed reply. The body is a std::string, so its length is sent as stored and bytes that are
// not valid UTF-8 pass through unchanged.
struct Canned {
  int status;
  const char* type;  // nullptr: no Content-Type
  std::string body;
};

// Path -> reply. "/slow" is held back until the test ends; "/echo" answers
// with what it received.
const std::map<std::string, Canned> kReplies = {
    {"/empty204", {204, nullptr, ""}},
    {"/empty200", {200, "application/json", ""}},
    {"/list", {200, "application/json", "[1,2]"}},
    {"/number", {201, "application/json", "7"}},
    {"/object", {200, "application/json; charset=utf-8", R"({"a":1})"}},
    {"/html500", {500, "text/html", "<html><body>Internal error</body></html>"}},
    {"/empty403", {403, nullptr, ""}},
    {"/list400", {400, "application/json", "[1]"}},
    {"/blocked", {403, "application/json", R"({"code":"blocked"})"}},
    {"/blocked-msg", {403, "application/json", R"({"code":"blocked","message":"Stopped.","data":{"x":1}})"}},
    {"/data-list", {409, "application/json", R"({"code":"device_limit","message":"Full.","data":[1]})"}},
    {"/code-number", {400, "application/json", R"({"code":42,"message":null})"}},
    {"/utf8", {200, "application/json", "{\"name\":\"J\xc3\xbcrgen's PC\"}"}},
    {"/latin1", {200, "text/plain", "{\"name\":\"J\xfcrgen\"}"}},
    {"/latin1-named", {200, "application/json; charset=ISO-8859-1", "{\"name\":\"J\xfcrgen\"}"}},
    {"/bad-utf8", {200, "application/json; charset=utf-8", "{\"name\":\"J\xfcrgen\"}"}},
    {"/bad-charset", {200, "application/json; charset=no-such-set", "{}"}},
    {"/space", {200, "application/json", "  "}},
    {"/trace", {200, "text/plain", "fl=1\nh=x\nip= 203.0.113.7 \r\nloc=DE\nip=9.9.9.9\n"}},
    {"/trace-noip", {200, "text/plain", "fl=1\nvip=1.2.3.4\nip=\n"}},
    {"/trace-404", {404, "text/plain", "ip=1.2.3.4\n"}},
};

// Server and client share one thread and the default main context, so the server answers only
// while that context is iterated. A handler that blocked would stall the client as well.
class ApiRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = soup_server_new(nullptr, nullptr);
    // A null path makes this the handler for every path; the fixture travels as user data.
    soup_server_add_handler(server_, nullptr, &ApiRepliesTest::handle, this, nullptr);
    // Port 0 lets the kernel choose a free port, which is read back from the server's URI before
    // the client is made.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    api_ = makeApi("http://127.0.0.1:" + std::to_string(port_));
  }
  void TearDown() override {
    // The client goes first, then the held requests are answered and released, and a few loop
    // turns let the server finish with them before it is dropped.
    api_.reset();
    for (SoupServerMessage* m : held_) {
      soup_server_message_set_status(m, 200, nullptr);
      soup_server_message_unpause(m);
      g_object_unref(m);
    }
    // Non-blocking turns: with nothing left to dispatch they return at once, so the loop cannot
    // hang.
    for (int i = 0; i < 20; i++) g_main_context_iteration(nullptr, FALSE);
    g_object_unref(server_);
  }

  // Both URLs lead to the same test server. The onBlocked callback captures the fixture, so a
  // client made here must not outlive it.
  std::unique_ptr<Api> makeApi(const std::string& root) {
    AppConfig config;
    config.apiUrl = root;
    config.ipUrl = root + "/trace";
    auto api = std::make_unique<Api>(config);
    api->userAgent = "TVApp/1.0.0 (Linux)";
    api->onBlocked = [this](const std::string& m) { blocked_.push_back(m); };
    return api;
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
    auto* t = static_cast<ApiRepliesTest*>(self);
    std::string p = path;
    if (p == "/slow" || p == "/trace-slow") {
      // Pausing keeps libsoup from sending a reply when the handler returns. The extra reference
      // keeps the message valid until TearDown resumes it.
      soup_server_message_pause(msg);
      t->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
      return;
    }
    if (p == "/echo") {
      Json headers = Json::array();
      SoupMessageHeadersIter it;
      const char *name, *value;
      soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
      while (soup_message_headers_iter_next(&it, &name, &value)) headers.push_back(Json::array({name, value}));
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      // The data pointer may be null for a request without a body; the length is then 0 and the
      // text stays empty.
      Json echo = {{"method", soup_server_message_get_method(msg)},
                   {"headers", headers},
                   {"body", std::string(body->data ? body->data : "", static_cast<size_t>(body->length))}};
      std::string text = tvpn::dumpJson(echo);
      soup_server_message_set_status(msg, 200, nullptr);
      // The text is a local that dies with this call, so libsoup has to copy it.
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
      return;
    }
    auto found = kReplies.find(p);
    // A path that is not in the table gets a bare 404, which the "/missing" case relies on.
    const Canned c = found != kReplies.end() ? found->second : Canned{404, nullptr, ""};
    soup_server_message_set_status(msg, static_cast<guint>(c.status), nullptr);
    soup_server_message_set_response(msg, c.type, SOUP_MEMORY_COPY, c.body.data(), c.body.size());
  }

  // Puts a result into one comparable line: a value as its JSON, an error as status, code, quoted
  // message and data, for example 403 blocked "Stopped." {"x":1}.
  static std::string show(const ApiResult& r) {
    if (r) return tvpn::dumpJson(*r);
    const auto& e = r.error();
    return std::to_string(e.status) + " " + e.code + " \"" + e.message + "\" " + tvpn::dumpJson(e.data);
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::unique_ptr<Api> api_;
  // Holds one reference for each paused message, given back in TearDown.
  std::vector<SoupServerMessage*> held_;
  std::vector<std::string> blocked_;
};

// On success an empty body becomes {}, and JSON that is not an object is wrapped, so [1,2] gives
// {"items":[1,2]}. A body of blanks is not empty and fails to parse. In errors a numeric code
// turns into text, a null message into the general one, and data that is not an object into {}.
// The Latin-1 byte fc becomes c3 bc, except where the reply claims to be UTF-8: then it is a
// bad_response.
TEST_F(ApiRepliesTest, RepliesMapToValuesOrErrors) {
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"/empty204", "{}"},
      {"/empty200", "{}"},
      {"/list", R"({"items":[1,2]})"},
      {"/number", R"({"items":7})"},
      {"/object", R"({"a":1})"},
      {"/html500", R"(500 bad_response "Unexpected answer from the server (500)." {})"},
      {"/empty403", R"(403 error "Something went wrong." {})"},
      {"/list400", R"(400 error "Something went wrong (400)." {})"},
      {"/blocked", R"(403 blocked "Something went wrong." {})"},
      {"/blocked-msg", R"(403 blocked "Stopped." {"x":1})"},
      {"/data-list", R"(409 device_limit "Full." {})"},
      {"/code-number", R"(400 42 "Something went wrong." {})"},
      {"/utf8", "{\"name\":\"J\xc3\xbcrgen's PC\"}"},
      {"/latin1", "{\"name\":\"J\xc3\xbcrgen\"}"},
      {"/latin1-named", "{\"name\":\"J\xc3\xbcrgen\"}"},
      {"/bad-utf8", R"(200 bad_response "Unexpected answer from the server (200)." {})"},
      {"/bad-charset", R"(200 bad_response "Unexpected answer from the server (200)." {})"},
      {"/space", R"(200 bad_response "Unexpected answer from the server (200)." {})"},
      {"/missing", R"(404 error "Something went wrong." {})"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(blockOn(api_->get(c.path))), c.want) << c.path;
  // The callback gets the message as the server sent it: "/blocked" has none, so it receives an
  // empty string although the error itself carries the general text.
  EXPECT_EQ(blocked_, (std::vector<std::string>{"", "Stopped."})) << "onBlocked runs before each blocked error";
}

TEST_F(ApiRepliesTest, HeadersComeInOrderAndOnlyWhenNeeded) {
  // Keeps four headers in the order they arrived and ignores others, such as Host, that the HTTP
  // library adds. It dereferences the result, so callers check that first.
  auto headers = [](const ApiResult& r) {
    std::vector<std::string> out;
    for (const Json& h : (*r)["headers"]) {
      std::string name = h[0];
      if (name == "Accept" || name == "User-Agent" || name == "Content-Type" || name == "Authorization") {
        out.push_back(name + ": " + h[1].get<std::string>());
      }
    }
    return out;
  };
  ApiResult plain = blockOn(api_->get("/echo"));
  ASSERT_TRUE(plain) << show(plain);
  EXPECT_EQ(headers(plain), (std::vector<std::string>{"Accept: application/json", "User-Agent: TVApp/1.0.0 (Linux)"}));
  EXPECT_EQ((*plain)["body"], "");

  // From here on Authorization is expected; Content-Type is expected only on the request with a
  // body.
  api_->token = "tok";
  ApiResult withBody = blockOn(api_->post("/echo", Json{{"email", "j\xc3\xbc@x.test"}, {"code", "123456"}}));
  ASSERT_TRUE(withBody) << show(withBody);
  EXPECT_EQ(headers(withBody),
            (std::vector<std::string>{"Accept: application/json", "User-Agent: TVApp/1.0.0 (Linux)",
                                      "Content-Type: application/json; charset=utf-8", "Authorization: Bearer tok"}));
  EXPECT_EQ((*withBody)["method"], "POST");
  // Keys are written in sorted order, code before email although given the other way round, and
  // the non-ASCII letter goes out as plain UTF-8, not as an escape.
  EXPECT_EQ((*withBody)["body"], "{\"code\":\"123456\",\"email\":\"j\xc3\xbc@x.test\"}");

  ApiResult deleted = blockOn(api_->del("/echo"));
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)["method"], "DELETE");
  EXPECT_EQ(headers(deleted).back(), "Authorization: Bearer tok");
}

TEST_F(ApiRepliesTest, SlowReplyTimesOut) {
  api_->headersLimitMs = 300;  // the real limit is 25 s
  // Status 0 means that no HTTP reply was received; the code tells a timeout from the offline case
  // below.
  EXPECT_EQ(show(blockOn(api_->get("/slow"))), R"(0 timeout "The server did not answer. Check your connection." {})");
}

TEST_F(ApiRepliesTest, DroppingAPendingRequestCancelsIt) {
  {
    toolkit::Task<ApiResult> pending = api_->get("/slow");
    // The loop after this runs until the server holds the request, so the task is dropped with the
    // request really in flight and not before it was sent.
    pending.start();
    while (held_.empty()) g_main_context_iteration(nullptr, TRUE);
  }  // the request is cancelled with its task; its callback must find nothing freed
  // Lets the cancelled request's callback run while the client still exists; a use of freed task
  // state would show up here.
  for (int i = 0; i < 50; i++) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(show(blockOn(api_->get("/object"))), R"({"a":1})") << "the client still works";
}

TEST_F(ApiRepliesTest, RefusedConnectionIsOffline) {
  // A port that was just free: nothing listens there.
  GSocketListener* l = g_socket_listener_new();
  // Binding to any free port and closing it again yields a port that refuses connections at once,
  // so no timeout is involved.
  guint16 port = g_socket_listener_add_any_inet_port(l, nullptr, nullptr);
  g_socket_listener_close(l);
  g_object_unref(l);
  auto api = makeApi("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(show(blockOn(api->get("/account"))), R"(0 offline "No connection to TembrinVPN. Check your internet." {})");
  // publicIp has no error to return: a failed lookup is simply an empty optional.
  EXPECT_EQ(blockOn(api->publicIp()), std::nullopt);
}

TEST_F(ApiRepliesTest, PublicIpReadsTheFirstIpLine) {
  api_->token = "tok";
  EXPECT_EQ(blockOn(api_->publicIp()), "203.0.113.7");
  // The first page has vip=, which must not pass for ip=, and an ip= with no value. The second
  // holds an address but has status 404. The third is held back past the 300 ms limit.
  for (const char* page : {"/trace-noip", "/trace-404", "/trace-slow"}) {
    AppConfig config;
    config.apiUrl = "http://127.0.0.1:" + std::to_string(port_);
    config.ipUrl = config.apiUrl + page;
    Api api(config);
    api.ipLimitMs = 300;
    EXPECT_EQ(blockOn(api.publicIp()), std::nullopt) << page;
  }
}

}  // namespace
