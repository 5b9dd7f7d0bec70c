// The backend client against the local backend (build/bin/dev-backend) run
// as its own process on a free loopback port with the demo fixture: sign-in
// by e-mail code, binding and device limits, devices, vouchers, account
// deletion, and the failures tests switch on.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/prctl.h>

#include "app/api.h"
#include "app/app_config.h"

using toolkit::blockOn;
using tvpn::Json;
using tvpn::Api;
using tvpn::ApiResult;
using tvpn::AppConfig;

namespace {

// Runs in the child between fork and exec. The setting survives the exec, so the backend is ended
// even if the test process crashes and no destructor runs.
void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// One backend process with its own temporary folder. The constructor returns only once the URL is
// known or the wait is over; an empty `root` is the sign of a failed start, which SetUp() checks.
class DevBackend {
 public:
  DevBackend() {
    gchar* d = g_dir_make_tmp("devbackend-test-XXXXXX", nullptr);
    dir_ = d;
    g_free(d);
    codesFile = dir_ + "/codes.json";
    logFile = dir_ + "/backend.log";
    GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(l, logFile.c_str());
    g_subprocess_launcher_set_child_setup(l, dieWithParent, nullptr, nullptr);
    const std::string bin = std::string(TVPN_BINARY_DIR) + "/bin/dev-backend";
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The real port
    // is then known only from the log.
    proc_ = g_subprocess_launcher_spawn(l, nullptr, bin.c_str(), "--port", "0", "--codes-file", codesFile.c_str(),
                                        nullptr);
    g_object_unref(l);
    // The first log line names the URL it listens on.
    for (int i = 0; proc_ && i < 100 && root.empty(); i++) {
      // At most 100 rounds of 50 ms, so about 5 seconds. The log may not exist yet, or may not
      // hold the line yet; both cases just lead to the next round.
      g_usleep(50000);
      gchar* text = nullptr;
      if (!g_file_get_contents(logFile.c_str(), &text, nullptr, nullptr)) continue;
      std::string log = text;
      g_free(text);
      size_t at = log.find("listening on ");
      if (at == std::string::npos) continue;
      // "listening on " is 13 characters long, so the URL starts at `at` + 13 and runs to the next
      // space. Slashes at its end are then dropped, because the paths added to `root` begin with
      // one.
      root = log.substr(at + 13, log.find(' ', at + 13) - at - 13);
      while (!root.empty() && root.back() == '/') root.pop_back();
    }
  }
  ~DevBackend() {
    if (proc_) {
      // The wait after the signal matters: once the process has ended it can write no more files,
      // and g_rmdir() removes only an empty folder.
      g_subprocess_send_signal(proc_, SIGTERM);
      g_subprocess_wait(proc_, nullptr, nullptr);
      g_object_unref(proc_);
    }
    g_unlink(codesFile.c_str());
    g_unlink(logFile.c_str());
    g_rmdir(dir_.c_str());
  }

  // Reads the file anew on each call, so it gives the code of the latest request. A missing file,
  // unreadable JSON or an unknown address gives an empty string. The address must be spelled as
  // the backend stores it, in lower case for the sign-up test.
  std::string code(const std::string& email) const {
    gchar* text = nullptr;
    if (!g_file_get_contents(codesFile.c_str(), &text, nullptr, nullptr)) return "";
    Json codes = Json::parse(text, nullptr, false);
    g_free(text);
    return codes.is_object() && codes.contains(email) ? codes[email].get<std::string>() : "";
  }

  // A control request (switch a failure on, read the requests).
  Json control(const char* method, const std::string& path, const Json& body = nullptr) {
    // Uses a session of its own and not the Api client, so control requests carry neither its
    // token nor its time limits.
    SoupSession* s = soup_session_new();
    SoupMessage* m = soup_message_new(method, (root + path).c_str());
    if (!body.is_null()) {
      std::string text = body.dump();
      GBytes* b = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(m, "application/json", b);
      g_bytes_unref(b);
    }
    GBytes* reply = soup_session_send_and_read(s, m, nullptr, nullptr);
    gsize n = 0;
    const char* data = reply ? static_cast<const char*>(g_bytes_get_data(reply, &n)) : "";
    // With exceptions switched off, a missing or malformed reply becomes a discarded value instead
    // of throwing here.
    Json out = Json::parse(std::string(data ? data : "", n), nullptr, false);
    if (reply) g_bytes_unref(reply);
    g_object_unref(m);
    g_object_unref(s);
    return out;
  }

  std::string root;  // http://127.0.0.1:PORT
  std::string codesFile;
  std::string logFile;

 private:
  std::string dir_;
  GSubprocess* proc_ = nullptr;
};

// Puts a whole outcome into one string, so a test can compare status, code, message and data at
// once, as in: 401 unauthorized "Please sign in again." {}
std::string show(const ApiResult& r) {
  if (r) return tvpn::dumpJson(*r);
  const auto& e = r.error();
  return std::to_string(e.status) + " " + e.code + " \"" + e.message + "\" " + tvpn::dumpJson(e.data);
}

// googletest builds a new fixture for each test, so each one starts its own backend and no
// account, voucher or failure rule carries over.
class ApiBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(backend_.root.empty()) << "dev-backend did not start"; }

  // Each call gives a separate client without a token, which lets a test play two computers. The
  // callback captures the fixture, so a client must not outlive it, and all clients of a test
  // report into the same `blocked_`.
  std::unique_ptr<Api> client() {
    AppConfig config;
    config.apiUrl = backend_.root + "/wp-json/tvpn-app/v1";
    config.ipUrl = backend_.root + "/cdn-cgi/trace";
    auto api = std::make_unique<Api>(config);
    api->userAgent = "TVApp/1.0.0 (Linux)";
    api->onBlocked = [this](const std::string& m) { blocked_.push_back(m); };
    return api;
  }

  // Signs in as `email` from the computer `installId`; the client keeps the token.
  Json signIn(Api& api, const std::string& email, const std::string& installId) {
    // The request has to be answered before the code is looked up, since it is this request that
    // makes the backend write one.
    ApiResult asked = blockOn(api.post("/auth/request", Json{{"email", email}}));
    EXPECT_TRUE(asked) << show(asked);
    Json device = {{"install_id", installId}, {"name", "Test PC"}};
    ApiResult r = blockOn(api.post("/auth/verify", Json{{"email", email}, {"code", backend_.code(email)}, {"device", device}}));
    EXPECT_TRUE(r) << show(r);
    // The ASSERT macros cannot be used in a function that returns a value, so a failed sign-in is
    // recorded above and an empty object returned.
    if (!r) return Json::object();
    api.token = (*r)["token"].get<std::string>();
    return (*r)["account"];
  }

  DevBackend backend_;
  std::vector<std::string> blocked_;
};

TEST_F(ApiBackendTest, SignInByCodeWithResendLimitAndAttempts) {
  auto api = client();
  // Sent in mixed case but looked up in lower case below, which shows that the backend treats both
  // as one address.
  ApiResult first = blockOn(api->post("/auth/request", Json{{"email", "New@Example.test"}}));
  ASSERT_TRUE(first) << show(first);
  EXPECT_EQ((*first)["resend_in"], 30);
  std::string code = backend_.code("new@example.test");
  ASSERT_EQ(code.size(), 6u) << "the code is in the codes file";

  // Comes at once, well inside the 30 seconds just announced, so it must be refused. The first
  // code stays valid, as the sign-in further down shows.
  ApiResult again = blockOn(api->post("/auth/request", Json{{"email", "new@example.test"}}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 429);
  EXPECT_EQ(again.error().code, "too_soon");
  EXPECT_GT(again.error().data["retry_after"].get<int>(), 0);

  // Makes sure that the wrong code differs from the real one, even if that happens to be 000000.
  std::string wrong = code == "000000" ? "111111" : "000000";
  ApiResult bad = blockOn(api->post("/auth/verify", Json{{"email", "new@example.test"}, {"code", wrong}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "wrong_code");
  EXPECT_EQ(bad.error().data["attempts_left"], 4);

  ApiResult ok = blockOn(api->post(
      "/auth/verify", Json{{"email", "new@example.test"}, {"code", code}, {"device", {{"install_id", "linux:n1"}}}}));
  ASSERT_TRUE(ok) << show(ok);
  EXPECT_FALSE((*ok)["token"].get<std::string>().empty());
  EXPECT_EQ((*ok)["account"]["binding"]["mode"], "none");
  // The device was sent with an install_id but no name, so this is the backend's own default.
  EXPECT_EQ((*ok)["account"]["binding"]["device"], "Linux computer");
  EXPECT_EQ((*ok)["account"]["services"], Json::array());

  // The client does not take the token from the verify answer by itself; it is sent only after the
  // test has set it.
  EXPECT_EQ(blockOn(api->get("/account")).error().status, 401) << "no token yet";
  api->token = (*ok)["token"].get<std::string>();
  ApiResult account = blockOn(api->get("/account"));
  ASSERT_TRUE(account) << show(account);
  EXPECT_EQ((*account)["email"], "new@example.test");

  // What arrived at the backend, headers in their order.
  Json requests = backend_.control("GET", "/__dev/requests")["requests"];
  Json last = requests.back();
  EXPECT_EQ(last["path"], "/account");
  std::vector<std::string> names;
  for (const Json& h : last["headers"]) names.push_back(h[0]);
  // Gives the position of a header, or the number of headers if it is absent. The last check uses
  // that to show that Content-Type was not sent.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("Accept"), pos("User-Agent"));
  EXPECT_LT(pos("User-Agent"), pos("Authorization"));
  EXPECT_EQ(pos("Content-Type"), static_cast<long>(names.size())) << "no body, no Content-Type";
}

// Follows one slot through its life: full, freed by removing the phone, taken by this computer,
// and at last lost to a removal made from another one.
TEST_F(ApiBackendTest, DeviceLimitRemovalRenameAndConfig) {
  auto api = client();
  Json account = signIn(*api, "full@tembrinvpn.test", "linux:laptop");
  ASSERT_EQ(account["services"].size(), 1u);

  ApiResult full = blockOn(api->post("/services/5/bind"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "device_limit");
  ASSERT_EQ(full.error().data["service"]["devices"].size(), 1u);
  // The bytes C3 BC are the UTF-8 form of ü; the escape ends there because the r after it is no
  // hex digit.
  EXPECT_EQ(full.error().data["service"]["devices"][0]["name"], "J\xc3\xbcrgen's phone");

  ApiResult after = blockOn(api->del("/services/5/devices/dev-phone"));
  ASSERT_TRUE(after) << show(after);
  EXPECT_EQ((*after)["devices"], Json::array());
  EXPECT_EQ((*after)["device_count"], 0);

  ApiResult bound = blockOn(api->post("/services/5/bind"));
  ASSERT_TRUE(bound) << show(bound);
  // The name comes from the device object that signIn() sent.
  EXPECT_EQ(*bound, (Json{{"mode", "service"}, {"service_id", 5}, {"device", "Test PC"}}));

  ApiResult config = blockOn(api->get("/config"));
  ASSERT_TRUE(config) << show(config);
  EXPECT_EQ((*config)["locations"].size(), 3u);
  EXPECT_EQ((*config)["locations"][0]["routes"][0]["type"], "wireguard");
  EXPECT_EQ((*config)["refresh_after"], 21600);

  ApiResult renamed = blockOn(api->post("/device", Json{{"name", "Work laptop"}}));
  ASSERT_TRUE(renamed) << show(renamed);
  EXPECT_EQ((*renamed)["device"], "Work laptop");
  ApiResult details = blockOn(api->get("/services/5"));
  ASSERT_TRUE(details);
  EXPECT_EQ((*details)["devices"][0]["name"], "Work laptop");
  EXPECT_EQ((*details)["devices"][0]["this"], true);

  // A second computer of the account takes this one off the service.
  auto other = client();
  // A different install_id makes this another computer of the same account, which needs no slot of
  // its own to remove a device.
  signIn(*other, "full@tembrinvpn.test", "linux:desk");
  ASSERT_TRUE(blockOn(other->del("/services/5/devices/" + (*details)["devices"][0]["id"].get<std::string>())));
  // Only the binding is gone: the configuration is refused, but the token still reads the account.
  EXPECT_EQ(blockOn(api->get("/config")).error().code, "device_removed");
  EXPECT_EQ((*blockOn(api->get("/account")))["binding"]["mode"], "none");
}

// The same endpoint does two things: with a service_id it extends that service, without one it
// creates a new service.
TEST_F(ApiBackendTest, VouchersRenewEndedServicesOrAddNewOnes) {
  auto api = client();
  Json account = signIn(*api, "ended@tembrinvpn.test", "linux:e1");
  EXPECT_EQ(account["services"][0]["active"], false);
  EXPECT_EQ(blockOn(api->post("/services/4/bind")).error().status, 402);

  ApiResult renewed = blockOn(api->post("/vouchers/redeem", Json{{"code", "week-7777"}, {"service_id", 4}}));
  ASSERT_TRUE(renewed) << show(renewed);
  EXPECT_EQ((*renewed)["service_id"], 4);
  EXPECT_EQ((*blockOn(api->get("/account")))["services"][0]["active"], true);
  EXPECT_TRUE(blockOn(api->post("/services/4/bind")));

  // The voucher was redeemed above in lower case. Its refusal in upper case shows that case does
  // not matter and that it works once.
  EXPECT_EQ(blockOn(api->post("/vouchers/redeem", Json{{"code", "WEEK-7777"}})).error().code, "invalid_voucher");
  ApiResult fresh = blockOn(api->post("/vouchers/redeem", Json{{"code", "YEAR-3650"}}));
  ASSERT_TRUE(fresh) << show(fresh);
  EXPECT_NE((*fresh)["service_id"], 4);
  EXPECT_EQ((*blockOn(api->get("/account")))["services"].size(), 2u);
}

TEST_F(ApiBackendTest, LogoutAndAccountDeletionEndTheToken) {
  auto api = client();
  signIn(*api, "two@tembrinvpn.test", "linux:t1");
  EXPECT_EQ((*blockOn(api->get("/account")))["services"].size(), 2u);
  ASSERT_TRUE(blockOn(api->post("/auth/logout", Json{{"remove_device", true}})));
  // The client still holds its old token, so the 401 shows that the backend has ended it.
  EXPECT_EQ(blockOn(api->get("/account")).error().status, 401);

  signIn(*api, "two@tembrinvpn.test", "linux:t1");
  ASSERT_TRUE(blockOn(api->post("/account/delete")));
  ApiResult gone = blockOn(api->get("/account"));
  EXPECT_EQ(show(gone), R"(401 unauthorized "Please sign in again." {})");
}

TEST_F(ApiBackendTest, SwitchedFailures) {
  auto api = client();
  signIn(*api, "demo@tembrinvpn.test", "linux:office");
  // A rule for the backend and the text show() must give for the next "/config". The cases cover a
  // rule without a message, an answer that is not JSON, a bare array, which arrives wrapped in
  // "items", and an answer that comes too late.
  struct Case {
    Json rule;
    std::string want;
  } cases[] = {
      {{{"path", "/config"}, {"status", 402}, {"code", "inactive"}, {"message", "Your service has ended."}},
       R"(402 inactive "Your service has ended." {})"},
      {{{"path", "/config"}, {"status", 401}, {"code", "unauthorized"}}, R"(401 unauthorized "Something went wrong." {})"},
      {{{"path", "/config"}, {"status", 403}, {"code", "not_bound"}, {"message", "Choose."}}, R"(403 not_bound "Choose." {})"},
      {{{"path", "/config"}, {"status", 403}, {"code", "blocked"}}, R"(403 blocked "Something went wrong." {})"},
      {{{"path", "/config"}, {"status", 502}, {"body_text", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
       R"(502 bad_response "Unexpected answer from the server (502)." {})"},
      {{{"path", "/config"}, {"status", 200}, {"body", Json::array({1})}}, R"({"items":[1]})"},
      {{{"path", "/config"}, {"delay_ms", 1500}}, R"(0 timeout "The server did not answer. Check your connection." {})"},
  };
  // Below the 1500 ms delay of the last case, so that one times out with status 0, yet ample for
  // the answers that are not delayed.
  api->headersLimitMs = 500;
  for (Case& c : cases) {
    // The rule is used up by the one request that follows, so it cannot reach into the next case.
    c.rule["times"] = 1;
    ASSERT_EQ(backend_.control("POST", "/__dev/failures", c.rule)["ok"], true) << c.rule;
    EXPECT_EQ(show(blockOn(api->get("/config"))), c.want) << c.rule;
  }
  // Of all the cases only "blocked" calls onBlocked, and once. It gets the empty message of the
  // rule, not the fallback text that show() prints.
  EXPECT_EQ(blocked_, std::vector<std::string>{""});
  api->headersLimitMs = 25000;
  ApiResult config = blockOn(api->get("/config"));
  EXPECT_TRUE(config) << "used-up failures are gone: " << show(config);
}

TEST_F(ApiBackendTest, BlockedAccountAndPublicIp) {
  auto api = client();
  ApiResult asked = blockOn(api->post("/auth/request", Json{{"email", "blocked@tembrinvpn.test"}}));
  // Asking for a code still succeeds for a blocked account; the refusal comes only with the right
  // code.
  ASSERT_TRUE(asked);
  ApiResult r = blockOn(api->post("/auth/verify", Json{{"email", "blocked@tembrinvpn.test"},
                                                       {"code", backend_.code("blocked@tembrinvpn.test")}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "blocked");
  EXPECT_EQ(blocked_, std::vector<std::string>{"Access from this account has been stopped."});
  // The address is the loopback one because the client reaches the backend on the same machine.
  EXPECT_EQ(blockOn(api->publicIp()), "127.0.0.1");
}

}  // namespace
