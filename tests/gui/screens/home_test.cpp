// The home screen in a real window for each connection state: the status
// table, the ring, the picker, the action blocks; and the running time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/screens/home_screen.h"
#include "app/screens/home_status.h"
#include "app/screens/site_links.h"
#include "app/ui/type.h"
#include "screen_fixture.h"

namespace tvpn {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(HomeScreen, Elapsed) {
  EXPECT_EQ(_elapsed(std::nullopt, 5000), "");
  EXPECT_EQ(_elapsed(1000, 6000), "00:00:05");
  EXPECT_EQ(_elapsed(0, 3723000), "01:02:03");
  EXPECT_EQ(_elapsed(0, 90061000), "25:01:01");
  EXPECT_EQ(_elapsed(0, 360000000), "100:00:00");
}

TEST(HomeScreen, StatusRingAndActionsByState) {
  struct Case {
    const char* name;
    Conn conn;
    Json vpnState;
    bool lockdown;
    bool noLocations;
    Texts shown, hidden;
    bool spinning;
  };
  const long long now = g_get_real_time() / 1000;
  const Case cases[] = {
      {"home-unprotected", Conn::disconnected, Json{{"state", "disconnected"}}, false, false,
       {"UNPROTECTED", "203.0.113.7", "Frankfurt", "Selected", "CONNECT"}, {"DISCONNECT"}, false},
      {"home-protected", Conn::connected,
       Json{{"state", "connected"}, {"address", "10.111.0.2"}, {"since", now - 90061000}, {"country", "CH"},
            {"label", "Zurich"}},
       false, false, {"PROTECTED", "10.111.0.2", "Zurich", "Connected", "DISCONNECT"}, {"UNPROTECTED"}, false},
      {"home-reconnecting", Conn::connected, Json{{"state", "connected"}, {"lost", true}}, false, false,
       {"RECONNECTING", "Finding the best route", "Connecting", "CANCEL"}, {"Connected"}, true},
      {"home-connecting-stealth", Conn::connecting, Json{{"state", "connecting"}, {"route", "Reality 1"}}, false, false,
       {"CONNECTING", "Stealth route", "CANCEL"}, {}, true},
      {"home-lockdown-idle", Conn::disconnected, Json{{"state", "disconnected"}, {"blocking", true}}, true, false,
       {"BLOCKED", "Lockdown mode: no internet until you connect.", "CONNECT"}, {"DISCONNECT"}, false},
      {"home-blocked", Conn::disconnected, Json{{"state", "failed"}, {"blocking", true}}, false, false,
       {"BLOCKED", "Internet is blocked until you disconnect.", "DISCONNECT"}, {"CONNECT"}, false},
      {"home-no-service", Conn::disconnected, Json{{"state", "disconnected"}}, false, true,
       {"Your service has ended.", "ADD TIME ON " + ui::upper(siteLinks().domain).raw(), "I HAVE A CODE"},
       {"CONNECT", "Frankfurt"}, false},
  };
  Shown shown(Gtk::make_managed<HomeScreen>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& s = shown.state;
    s.conn = c.conn;
    s.vpnState = c.vpnState;
    s.lockdown = c.lockdown;
    s.ip = "203.0.113.7";
    s.expired = c.noLocations;
    s.locations.clear();
    if (!c.noLocations) s.locations.push_back(Location{"de-fra", "DE", "Frankfurt", {}});
    s.selected = "de-fra";
    shown.changed();
    Texts texts = shown.texts();
    for (const std::string& t : c.shown) EXPECT_THAT(texts, Contains(t));
    for (const std::string& t : c.hidden) EXPECT_THAT(texts, Not(Contains(t)));
    bool disconnects = std::find(c.shown.begin(), c.shown.end(), "DISCONNECT") != c.shown.end() ||
                       std::find(c.shown.begin(), c.shown.end(), "CANCEL") != c.shown.end();
    Gtk::Button* ring = shown.find(disconnects ? "Disconnect" : "Connect");
    ASSERT_NE(ring, nullptr);
    auto* r = dynamic_cast<_Ring*>(ring);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->spinning(), c.spinning);
    EXPECT_EQ(r->is_sensitive(), !c.noLocations);
    EXPECT_NEAR(r->get_opacity(), c.noLocations ? 0.45 : 1.0, 0.01);  // kept in 8 bits
    if (std::string(c.name) == "home-protected") {
      EXPECT_THAT(texts, Contains(::testing::StartsWith("25:01:0")));
    }
    shown.snap(c.name);
  }
}

}  // namespace
}  // namespace tvpn
