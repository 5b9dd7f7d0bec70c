#include "common/control_protocol.h"

#include <gtest/gtest.h>

namespace tvpn::control {
namespace {

TEST(ControlProtocol, RequestLinesKeepTheProtocolsMemberOrder) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {encodeCommand(cmd::kState), R"({"cmd":"state"})"},
      {encodeConnect("de fra"), R"({"cmd":"connect","location":"de fra"})"},
      {encodeSetLockdown(false), R"({"cmd":"set_lockdown","lockdown":false})"},
      {encodePing({}), R"({"cmd":"ping","targets":[]})"},
      // Invalid UTF-8 from outside is replaced, never thrown.
      {encodeConnect("a\xff"), "{\"cmd\":\"connect\",\"location\":\"a\xef\xbf\xbd\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.want);
}

TEST(ControlProtocol, StatesDecodeByTheClientsLenientRules) {
  struct Case {
    const char* json;
    Phase phase;
    std::string label;
    bool blocking, lost;
    std::optional<double> since;
  } cases[] = {
      {R"({"state":"connected","label":"Zurich","since":5,"blocking":false})", Phase::connected, "Zurich", false,
       false, 5},
      {R"({"STATE":"failed","Label":"Oslo","blocking":true})", Phase::failed, "Oslo", true, false, {}},
      {R"({"state":"connecting","label":7,"lost":1,"since":"5"})", Phase::connecting, "", false, false, {}},
      {R"({"state":"sleeping","lost":true})", Phase::disconnected, "", false, true, {}},
      {R"([1,2])", Phase::disconnected, "", false, false, {}},
  };
  for (const Case& c : cases) {
    ConnectionState s = decodeState(Json::parse(c.json));
    EXPECT_EQ(s.phase, c.phase) << c.json;
    EXPECT_EQ(s.label, c.label) << c.json;
    EXPECT_EQ(s.blocking, c.blocking) << c.json;
    EXPECT_EQ(s.lost, c.lost) << c.json;
    EXPECT_EQ(s.since, c.since) << c.json;
    EXPECT_TRUE(s.reachable) << c.json;
  }
  EXPECT_FALSE(unreachableState().reachable);
  EXPECT_EQ(unreachableState().phase, Phase::disconnected);
}

// The service's "state" replies, byte for byte as clients have always read
// them.
TEST(ControlProtocol, StatesEncodeAsTheServiceAnswers) {
  auto state = [](Phase phase, bool blocking = false) {
    ConnectionState s;
    s.phase = phase;
    s.label = "Zurich";
    s.country = "ch";
    s.route = "Fast";
    s.address = "192.0.2.1";
    s.error = "no traffic through route";
    s.since = 1767312000123.0;
    s.test = true;
    s.blocking = blocking;
    return s;
  };
  ConnectionState watched = state(Phase::connected);
  watched.lostReported = true;
  ConnectionState lost = watched;
  lost.lost = true;
  const std::string connected = R"("since":1767312000123,"state":"connected","test":true})";
  struct Case {
    ConnectionState state;
    std::string want;
  } cases[] = {
      {ConnectionState{}, R"({"blocking":false,"state":"disconnected"})"},
      {state(Phase::disconnected, true), R"({"blocking":true,"state":"disconnected"})"},
      {state(Phase::connecting), R"({"blocking":false,"country":"ch","label":"Zurich","route":"Fast","state":"connecting"})"},
      {state(Phase::failed, true),
       R"({"blocking":true,"country":"ch","error":"no traffic through route","label":"Zurich","route":"Fast",)"
       R"("state":"failed"})"},
      {state(Phase::connected),
       R"({"address":"192.0.2.1","blocking":false,"country":"ch","label":"Zurich","route":"Fast",)" + connected},
      {watched,
       R"({"address":"192.0.2.1","blocking":false,"country":"ch","label":"Zurich","lost":false,"route":"Fast",)" +
           connected},
      {lost,
       R"({"address":"192.0.2.1","blocking":false,"country":"ch","label":"Zurich","lost":true,"route":"Fast",)" +
           connected},
  };
  for (const Case& c : cases) {
    std::string line = dumpJson(encodeState(c.state));
    EXPECT_EQ(line, c.want);
    ConnectionState back = decodeState(Json::parse(line));
    EXPECT_EQ(back.phase, c.state.phase) << line;
    EXPECT_EQ(back.lost, c.state.lost) << line;
  }
}

}  // namespace
}  // namespace tvpn::control
