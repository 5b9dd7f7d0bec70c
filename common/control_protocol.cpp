#include "common/control_protocol.h"

namespace tvpn::control {
namespace {

// Requests keep their members in the order the protocol lists them.
using Request = nlohmann::ordered_json;

std::string lineOf(const Request& request) { return request.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string textMember(const Json& object, const char* name) {
  const Json* m = findMember(object, name);
  return m && m->is_string() ? m->get<std::string>() : "";
}

bool flagMember(const Json& object, const char* name) {
  const Json* m = findMember(object, name);
  return m && m->is_boolean() && m->get<bool>();
}

Phase phaseFrom(std::string_view word) {
  for (Phase p : {Phase::connecting, Phase::connected, Phase::failed}) {
    if (phaseWord(p) == word) return p;
  }
  return Phase::disconnected;
}

}  // namespace

std::string encodeCommand(std::string_view name) { return lineOf(Request{{"cmd", name}}); }

std::string encodeStart(const StartRequest& start) {
  Request req{{"cmd", cmd::kStart},      {"config", start.config}, {"label", start.label},
              {"country", start.country}, {"route", start.route},   {"address", start.address},
              {"killswitch", start.killswitch}};
  if (!start.testRoutes.empty()) req["test_routes"] = start.testRoutes;
  return lineOf(req);
}

std::string encodeSetLockdown(bool on) { return lineOf(Request{{"cmd", cmd::kSetLockdown}, {"lockdown", on}}); }

std::string encodeSetLocations(const Json& locations, std::string_view routePref, bool killswitch) {
  Request req{{"cmd", cmd::kSetLocations}};
  req["locations"] = locations;
  req["route_pref"] = routePref;
  req["killswitch"] = killswitch;
  return lineOf(req);
}

std::string encodePing(const std::vector<PingTarget>& targets) {
  Request list = Request::array();
  for (const PingTarget& t : targets) list.push_back(Request{{"host", t.host}, {"port", t.port}});
  Request req{{"cmd", cmd::kPing}};
  req["targets"] = std::move(list);
  return lineOf(req);
}

std::string encodeConnect(std::string_view location) {
  return lineOf(Request{{"cmd", cmd::kConnect}, {"location", location}});
}

std::string_view phaseWord(Phase phase) {
  switch (phase) {
    case Phase::disconnected: return "disconnected";
    case Phase::connecting: return "connecting";
    case Phase::connected: return "connected";
    case Phase::failed: return "failed";
  }
  return "disconnected";
}

ConnectionState decodeState(const Json& state) {
  ConnectionState s;
  if (!state.is_object()) return s;
  s.phase = phaseFrom(textMember(state, "state"));
  s.label = textMember(state, "label");
  s.country = textMember(state, "country");
  s.route = textMember(state, "route");
  s.address = textMember(state, "address");
  s.error = textMember(state, "error");
  if (const Json* since = findMember(state, "since"); since && since->is_number()) s.since = since->get<double>();
  s.test = flagMember(state, "test");
  s.blocking = flagMember(state, "blocking");
  s.lost = flagMember(state, "lost");
  return s;
}

Json encodeState(const ConnectionState& s) {
  Json state{{"state", phaseWord(s.phase)}, {"blocking", s.blocking}};
  if (s.phase == Phase::disconnected) return state;
  state["label"] = s.label;
  state["country"] = s.country;
  state["route"] = s.route;
  if (s.phase == Phase::failed) state["error"] = s.error;
  if (s.phase != Phase::connected) return state;
  state["address"] = s.address;
  state["since"] = static_cast<int64_t>(s.since.value_or(0));
  state["test"] = s.test;
  if (s.lostReported) state["lost"] = s.lost;
  return state;
}

ConnectionState unreachableState() {
  ConnectionState s;
  s.reachable = false;
  return s;
}

}  // namespace tvpn::control
