#include "app/location.h"

#include <climits>
#include <cmath>

namespace tvpn {

std::string textOf(const Json& object, const char* key) {
  const Json* v = object.is_object() ? findMember(object, key) : nullptr;
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  return dumpJson(*v);
}

namespace {

int wholeNumber(const Json& object, const char* key) {
  const Json* v = findMember(object, key);
  if (!v || !v->is_number()) return 0;
  double d = v->get<double>();
  if (!std::isfinite(d)) return 0;
  return d >= INT_MAX ? INT_MAX : d <= INT_MIN ? INT_MIN : static_cast<int>(d);
}

}  // namespace

RouteInfo RouteInfo::fromJson(const Json& value) {
  RouteInfo r;
  if (!value.is_object()) return r;
  r.type = textOf(value, "type");
  r.name = textOf(value, "name");
  r.address = textOf(value, "address");
  r.port = wholeNumber(value, "port");
  const Json* config = findMember(value, "config");
  if (config && config->is_object()) r.config = *config;
  return r;
}

Location Location::fromJson(const Json& value) {
  Location loc;
  if (!value.is_object()) return loc;
  loc.id = textOf(value, "id");
  loc.country = textOf(value, "country");
  loc.name = textOf(value, "name");
  const Json* routes = findMember(value, "routes");
  if (routes && routes->is_array()) {
    for (const Json& r : *routes) loc.routes.push_back(RouteInfo::fromJson(r));
  }
  return loc;
}

const RouteInfo* Location::tcpRoute() const {
  for (const RouteInfo& r : routes) {
    if (r.type != "wireguard") return &r;
  }
  return routes.empty() ? nullptr : &routes.front();
}

std::vector<Location> locationsFrom(const Json& reply) {
  std::vector<Location> out;
  const Json* list = reply.is_object() ? findMember(reply, "locations") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const Json& l : *list) {
    if (l.is_object()) out.push_back(Location::fromJson(l));
  }
  return out;
}

std::vector<RouteInfo> routeOrder(const Location& loc, const std::string& routePref,
                                  const std::string& lastGood) {
  std::vector<RouteInfo> first, rest;
  const std::string& wanted = routePref == "auto" ? lastGood : routePref;
  for (const RouteInfo& r : loc.routes) (r.type == wanted ? first : rest).push_back(r);
  if (routePref == "auto") {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  }
  return first.empty() ? loc.routes : first;
}

}  // namespace tvpn
