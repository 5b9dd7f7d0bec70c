// AppState on the main loop against the local backend and a scripted control
// socket: start-up phases, sign-in by the backend's codes, account
// operations, and the connection flows that need no tunnel (route order,
// failures, time-out, disconnect during the loop, one reconnect, lockdown,
// quit). Time limits are shortened here only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app_state.h"
#include "app/desktop.h"
#include "app/service_client.h"
#include "world.h"

using apptest::runFor;
using apptest::runUntil;
using toolkit::blockOn;
using tvpn::AppState;
using tvpn::Conn;
using tvpn::Desktop;
using tvpn::Json;
using tvpn::Phase;

namespace {

using Strings = std::vector<std::string>;

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(backend_.root.empty()) << "dev-backend did not start";
    service_.listen();
  }

  // Lives as long as the process, as in the app: its detached work may
  // still run when the case ends.
  AppState& state() {
    if (!state_) {
      state_ = new AppState(*new tvpn::ServiceClient(service_.path, {3000, 15000, 50}), *new Desktop);
      state_->connection.routeLimitMs = 2000;
    }
    return *state_;
  }

  void init(bool privacy = true) {
    if (privacy) home_.acceptPrivacy();
    blockOn(state().init());
  }

  // Signs email in with the code the backend sent.
  void signIn(const std::string& email) {
    ASSERT_EQ(state().account.phase, Phase::signIn);
    ASSERT_TRUE(blockOn(state().account.requestCode(email)));
    tvpn::ApiStatus verified = blockOn(state().account.verifyCode(email, backend_.code(email)));
    ASSERT_TRUE(verified) << verified.error().message;
  }

  void homeWithLocations() {
    init();
    signIn("demo@tembrinvpn.test");
    ASSERT_EQ(state().account.phase, Phase::home);
    ASSERT_EQ(state().connection.locations.size(), 3u);
  }

  // The locations of the last "set_locations" the service got.
  Json lastLocationList() const {
    Json last;
    for (const Json& r : service_.requests) {
      if (tvpn::textOf(r, "cmd") == "set_locations") last = r["locations"];
    }
    return last;
  }

  bool stateIs(tvpn::control::Phase p) { return state().connection.vpnState.phase == p; }

  apptest::Home home_;
  apptest::Backend backend_;
  apptest::Service service_{home_.path + "/run/service.sock"};
  AppState* state_ = nullptr;
};

std::string tokenFile() { return std::string(getenv("XDG_DATA_HOME")) + "/tembrinvpn/token"; }

}  // namespace

TEST_F(AppStateTest, PrivacyFirstThenSignIn) {
  init(false);
  EXPECT_EQ(state().account.phase, Phase::privacy);
  EXPECT_TRUE(service_.requests.empty() || service_.commands().empty());  // only polls so far
  blockOn(state().account.acceptPrivacy());
  EXPECT_EQ(state().account.phase, Phase::signIn);
  EXPECT_EQ(tvpn::textOf(state().account.device, "hwid"), "hw-test-1");
  EXPECT_TRUE(toolkit::Preferences::open(toolkit::Preferences::pathFor("tembrinvpn")).getBool("privacy_ok"));
}

TEST_F(AppStateTest, SignInPhasesByAccount) {
  struct Case {
    const char* email;
    Phase phase;
    bool expired;
    size_t locations;
  } cases[] = {
      {"demo@tembrinvpn.test", Phase::home, false, 3},   // one active service: binds without asking
      {"two@tembrinvpn.test", Phase::pickService, false, 0},
      {"full@tembrinvpn.test", Phase::devicesFull, false, 0},
      {"ended@tembrinvpn.test", Phase::home, true, 0},   // only ended services
  };
  init();
  for (const Case& c : cases) {
    signIn(c.email);
    EXPECT_EQ(state().account.phase, c.phase) << c.email;
    EXPECT_EQ(state().account.expired, c.expired) << c.email;
    EXPECT_EQ(state().connection.locations.size(), c.locations) << c.email;
    EXPECT_EQ(state().account.email(), c.email);
    if (c.phase == Phase::devicesFull) {
      EXPECT_TRUE(state().account.fullService && state().account.fullService->contains("devices"));
    }
    blockOn(state().account.signOut(false));
    EXPECT_EQ(state().account.phase, Phase::signIn);
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
  }
  // A bound computer at the next start goes home with the stored token; a
  // token the backend rejects is deleted.
  signIn("demo@tembrinvpn.test");
  EXPECT_TRUE(state().account.isPaid());
  blockOn(state().account.start());
  EXPECT_EQ(state().account.phase, Phase::home);
  ASSERT_TRUE(state().account.tokens.write(std::string("not-a-token")));
  blockOn(state().account.start());
  EXPECT_EQ(state().account.phase, Phase::signIn);
  EXPECT_FALSE(std::filesystem::exists(tokenFile()));
}

TEST_F(AppStateTest, BlockedAccount) {
  init();
  ASSERT_EQ(state().account.phase, Phase::signIn);
  (void)blockOn(state().account.requestCode("blocked@tembrinvpn.test"));
  if (state().account.phase != Phase::blocked) {
    (void)blockOn(state().account.verifyCode("blocked@tembrinvpn.test", backend_.code("blocked@tembrinvpn.test")));
  }
  EXPECT_EQ(state().account.phase, Phase::blocked);
  EXPECT_FALSE(state().account.blockedMessage.empty());
  EXPECT_TRUE(runUntil([&] { return !service_.commands().empty() && service_.commands().back() == "stop"; }));
}

TEST_F(AppStateTest, ServiceDownAtStartContinuesByItself) {
  service_.close();
  init();
  EXPECT_EQ(state().account.phase, Phase::loading);
  EXPECT_TRUE(state().account.serviceDown);
  EXPECT_FALSE(state().account.startError);
  runFor(0.3);
  service_.listen();
  // The 2-second retry, unshortened.
  EXPECT_TRUE(runUntil([&] { return state().account.phase == Phase::signIn; }, 6));
  EXPECT_FALSE(state().account.serviceDown);
}

TEST_F(AppStateTest, UnusableDeviceAndBackendFailureShowStartError) {
  service_.device = Json{{"hwid", ""}};
  init();
  EXPECT_EQ(state().account.phase, Phase::loading);
  EXPECT_EQ(state().account.startError, "This computer could not be identified.");
  service_.device = Json{{"hwid", "hw-test-1"}};
  blockOn(state().account.start());
  signIn("demo@tembrinvpn.test");

  // "/config" failing right after the code was accepted: the loading screen
  // gets a message, so "Try again" is offered.
  blockOn(state().account.signOut(false));
  ASSERT_TRUE(blockOn(state().account.requestCode("demo@tembrinvpn.test")));
  backend_.fail(Json{{"path", "/config"}, {"status", 500}, {"code", "busy"}, {"message", "Try later."}, {"times", 1}});
  EXPECT_FALSE(blockOn(state().account.verifyCode("demo@tembrinvpn.test", backend_.code("demo@tembrinvpn.test"))));
  EXPECT_EQ(state().account.phase, Phase::loading);
  EXPECT_EQ(state().account.startError, "Try later.");
  blockOn(state().account.start());
  EXPECT_EQ(state().account.phase, Phase::home);
  EXPECT_FALSE(state().account.startError);
}

TEST_F(AppStateTest, AccountOperations) {
  homeWithLocations();
  ASSERT_TRUE(blockOn(state().account.renameDevice("Desk")));
  EXPECT_EQ(state().account.deviceName(), "Desk");

  // A voucher while bound adds time to the bound service only.
  tvpn::ApiResult redeemed = blockOn(state().account.redeem("WEEK-7777"));
  ASSERT_TRUE(redeemed);
  EXPECT_EQ((*redeemed)["service_id"], state().account.binding["service_id"]);
  EXPECT_EQ(backend_.bodies("POST", "/vouchers/redeem").back()["service_id"], state().account.binding["service_id"]);
  EXPECT_EQ(state().account.phase, Phase::home);

  long long sid = state().account.binding["service_id"].get<long long>();
  tvpn::ApiResult removed = blockOn(state().account.removeDevice(sid, "dev-office"));
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(blockOn(state().account.serviceDetails(sid)));

  // Sign-out with the slot freed, then deletion of the account.
  blockOn(state().account.signOut(true));
  EXPECT_EQ(backend_.bodies("POST", "/auth/logout").back()["remove_device"], true);
  EXPECT_TRUE(state().connection.locations.empty());
  signIn("demo@tembrinvpn.test");
  ASSERT_TRUE(blockOn(state().account.deleteAccount()));
  EXPECT_EQ(state().account.phase, Phase::signIn);
  EXPECT_FALSE(std::filesystem::exists(tokenFile()));
  // The last location list the service got is empty.
  EXPECT_TRUE(runUntil([&] { return lastLocationList() == Json::array(); }));
}

TEST_F(AppStateTest, VoucherWhileEndedBindsTheNamedService) {
  init();
  signIn("ended@tembrinvpn.test");
  ASSERT_TRUE(state().account.expired);
  ASSERT_TRUE(blockOn(state().account.redeem("MONTH-3030")));
  EXPECT_EQ(state().account.phase, Phase::home);
  EXPECT_TRUE(state().account.isPaid());
  EXPECT_FALSE(state().account.expired);
  EXPECT_EQ(state().connection.locations.size(), 3u);
}

TEST_F(AppStateTest, SignOutWithBackendUnreachable) {
  homeWithLocations();
  backend_.stop();
  blockOn(state().account.signOut(false));
  EXPECT_EQ(state().account.phase, Phase::signIn);
  EXPECT_FALSE(std::filesystem::exists(tokenFile()));
}

TEST_F(AppStateTest, ConnectTriesRoutesInOrder) {
  homeWithLocations();
  blockOn(state().connection.select("de-fra"));  // WireGuard, then SOCKS
  service_.outcome = {{"WireGuard", "failed"}, {"SOCKS", "connected"}};
  blockOn(state().connection.connect());
  EXPECT_EQ(service_.starts(), (Strings{"WireGuard", "SOCKS"}));
  EXPECT_TRUE(runUntil([&] { return state().connection.conn == Conn::connected; }));
  EXPECT_EQ(state().connection.lastGoodRoute, "socks");
  EXPECT_FALSE(state().connection.error);
  for (const Json& r : service_.requests) {
    if (tvpn::textOf(r, "cmd") != "start") continue;
    EXPECT_EQ(r["killswitch"], true);
    EXPECT_EQ(r["label"], "Frankfurt");
    EXPECT_EQ(r["country"], "DE");
    EXPECT_TRUE(r["config"].is_string());
  }
  // The route that connected last goes first next time.
  blockOn(state().connection.disconnect());
  service_.requests.clear();
  blockOn(state().connection.connect());
  EXPECT_EQ(service_.starts(), (Strings{"SOCKS"}));

  // A preference for a type limits the routes to it.
  blockOn(state().connection.disconnect());
  service_.requests.clear();
  service_.outcome = {};
  blockOn(state().connection.setRoutePref("wireguard"));
  state().connection.routeLimitMs = 200;
  blockOn(state().connection.connect());
  EXPECT_EQ(service_.starts(), (Strings{"WireGuard"}));
  EXPECT_EQ(state().connection.error, "Could not connect to Frankfurt. Try another location.");
}

TEST_F(AppStateTest, RouteThatNeverConnectsTimesOut) {
  homeWithLocations();
  blockOn(state().connection.select("de-fra"));
  state().connection.routeLimitMs = 300;
  service_.outcome = {{"SOCKS", "connected"}};
  gint64 begun = g_get_monotonic_time();
  blockOn(state().connection.connect());
  EXPECT_EQ(service_.starts(), (Strings{"WireGuard", "SOCKS"}));
  EXPECT_GE(g_get_monotonic_time() - begun, 300 * 1000);
  EXPECT_TRUE(runUntil([&] { return state().connection.conn == Conn::connected; }));
}

TEST_F(AppStateTest, AutoPicksTheFastestAndMeasuresFirst) {
  service_.ms = Json::array({40, 5, -1});  // Amsterdam is fastest; New York unreachable
  homeWithLocations();
  ASSERT_TRUE(runUntil([&] { return state().connection.pings.size() == 3; }));
  EXPECT_EQ(state().connection.pings["us-nyc"], std::nullopt);
  service_.outcome = {{"SOCKS", "connected"}};
  blockOn(state().connection.connect());
  EXPECT_EQ(service_.starts(), (Strings{"SOCKS"}));
  EXPECT_TRUE(runUntil([&] { return stateIs(tvpn::control::Phase::connected); }));
  EXPECT_EQ(state().connection.vpnState.label, "Amsterdam");
}

TEST_F(AppStateTest, DisconnectDuringTheRouteLoop) {
  homeWithLocations();
  blockOn(state().connection.select("de-fra"));
  state().connection.routeLimitMs = 20000;
  toolkit::Task<void> connecting = state().connection.connect();
  connecting.start();
  ASSERT_TRUE(runUntil([&] { return service_.starts().size() == 1; }));
  blockOn(state().connection.disconnect());
  ASSERT_TRUE(runUntil([&] { return connecting.done(); }, 3));
  EXPECT_EQ(service_.starts(), (Strings{"WireGuard"}));  // the second route is not tried
  EXPECT_EQ(service_.commands().back(), "stop");
  EXPECT_TRUE(runUntil([&] { return state().connection.conn == Conn::disconnected; }));
  EXPECT_FALSE(state().connection.error);
}

TEST_F(AppStateTest, NewConnectEndsTheOlderRouteLoop) {
  homeWithLocations();
  blockOn(state().connection.select("de-fra"));
  state().connection.routeLimitMs = 20000;
  toolkit::Task<void> first = state().connection.connect();
  first.start();
  ASSERT_TRUE(runUntil([&] { return service_.starts().size() == 1; }));
  // Choosing another location while connecting moves the connection there.
  service_.outcome = {{"SOCKS", "connected"}};
  blockOn(state().connection.select("nl-ams"));
  ASSERT_TRUE(runUntil([&] { return first.done(); }, 3));
  runFor(0.3);
  EXPECT_EQ(service_.starts(), (Strings{"WireGuard", "SOCKS"}));
  EXPECT_EQ(tvpn::textOf(service_.state, "label"), "Amsterdam");
  EXPECT_FALSE(state().connection.error);
}

TEST_F(AppStateTest, RefusedStartEndsConnect) {
  homeWithLocations();
  service_.refuseStart = "engine start: no such device";
  blockOn(state().connection.connect());
  EXPECT_EQ(state().connection.error, "engine start: no such device");
  EXPECT_EQ(state().connection.conn, Conn::disconnected);
  EXPECT_EQ(service_.starts().size(), 1u);  // the refused one
}

TEST_F(AppStateTest, LostTunnelReconnectsOnce) {
  homeWithLocations();
  blockOn(state().connection.select("nl-ams"));
  service_.outcome = {{"SOCKS", "connected"}};
  blockOn(state().connection.connect());
  ASSERT_TRUE(runUntil([&] { return state().connection.conn == Conn::connected; }));
  ASSERT_EQ(service_.starts().size(), 1u);
  // The service reports the tunnel lost; the reconnect's start never settles
  // while the state stays lost.
  service_.outcome = {{"SOCKS", "never"}};
  service_.state["lost"] = true;
  ASSERT_TRUE(runUntil([&] { return service_.starts().size() == 2; }));
  // Another lost state while the reconnect runs starts none.
  service_.state = Json{{"state", "connected"}, {"route", "Other"}, {"since", 2}, {"lost", true}};
  runFor(0.5);
  EXPECT_EQ(service_.starts().size(), 2u);
  EXPECT_TRUE(state().connection.reconnecting());
  // The reconnect times out; the unchanged lost state is not retried.
  EXPECT_TRUE(runUntil([&] { return !state().connection.reconnecting(); }, 5));
  runFor(0.5);
  EXPECT_EQ(service_.starts().size(), 2u);
}

TEST_F(AppStateTest, LockdownSetAndRefused) {
  homeWithLocations();
  blockOn(state().connection.setLockdown(true));
  EXPECT_TRUE(state().connection.lockdown);
  EXPECT_TRUE(service_.lockdown);
  service_.refuseLockdown = true;
  blockOn(state().connection.setLockdown(false));
  EXPECT_TRUE(state().connection.lockdown);
  EXPECT_EQ(state().connection.error, "lockdown: refused");
}

// The command-line tool changes lockdown behind the app's back; the block
// it sets or lifts shows in the state, and the app reads the setting again.
TEST_F(AppStateTest, LockdownChangedElsewhereIsSeen) {
  homeWithLocations();
  for (bool on : {true, false}) {
    service_.lockdown = on;
    service_.state = Json{{"state", "disconnected"}, {"blocking", on}};
    EXPECT_TRUE(runUntil([&] { return state().connection.lockdown == on; })) << on;
  }
}

TEST_F(AppStateTest, QuitDisconnectsOrLiftsKillSwitchButLeavesLockdown) {
  homeWithLocations();
  int exits = 0;
  Desktop desktop({"", [&](int) { exits++; }});
  desktop.attach(state());
  struct Case {
    const char* name;
    Json serviceState;
    bool lockdown;
    bool stops;
  } cases[] = {
      {"connected", Json{{"state", "connected"}, {"route", "SOCKS"}}, false, true},
      {"kill switch after failure", Json{{"state", "failed"}, {"blocking", true}}, false, true},
      {"lockdown", Json{{"state", "disconnected"}, {"blocking", true}}, true, false},
      {"nothing", Json{{"state", "disconnected"}}, false, false},
  };
  for (const Case& c : cases) {
    service_.state = c.serviceState;
    service_.lockdown = c.lockdown;
    state().connection.lockdown = c.lockdown;
    ASSERT_TRUE(runUntil([&] { return state().connection.vpnState == tvpn::control::decodeState(c.serviceState); }))
        << c.name;
    service_.requests.clear();
    int before = exits;
    blockOn(desktop.quit());
    EXPECT_EQ(exits, before + 1) << c.name;
    // Only the "stop" counts: a ping or a location list from reaching home may still come in.
    Strings sent = service_.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "stop"), c.stops ? 1 : 0) << c.name;
  }
}

TEST_F(AppStateTest, ConfigAnswersEndedOrUnbound) {
  homeWithLocations();
  // "/config" says the service ended: no locations, here and in the service.
  backend_.fail(Json{{"path", "/config"}, {"status", 402}, {"code", "inactive"}, {"message", "ended"}, {"times", 1}});
  ASSERT_TRUE(blockOn(state().account.loadConfig()));
  EXPECT_TRUE(state().account.expired);
  EXPECT_TRUE(state().connection.locations.empty());
  EXPECT_EQ(state().account.phase, Phase::home);
  EXPECT_TRUE(runUntil([&] { return lastLocationList() == Json::array(); }));

  // "/config" says this computer lost its slot: the app binds again.
  backend_.fail(Json{{"path", "/config"}, {"status", 403}, {"code", "device_removed"}, {"times", 1}});
  ASSERT_TRUE(blockOn(state().account.loadConfig()));
  EXPECT_EQ(state().account.phase, Phase::home);
  EXPECT_TRUE(state().account.isPaid());
  EXPECT_FALSE(state().account.expired);
  EXPECT_EQ(state().connection.locations.size(), 3u);
}
