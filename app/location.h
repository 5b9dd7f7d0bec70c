#pragma once
// The app's form of the backend's locations: where to connect, and by which
// routes. Built defensively from the "/config" reply.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tvpn {

struct RouteInfo {
  std::string type;  // "wireguard" is the one type treated specially
  std::string name;  // names the route to the service; comes back in the state's "route"
  std::string address;
  int port = 0;
  Json config = Json::object();  // the route's panel configuration ("outbounds" inside)

  static RouteInfo fromJson(const Json& value);
};

struct Location {
  std::string id;
  std::string country;
  std::string name;
  std::vector<RouteInfo> routes;

  static Location fromJson(const Json& value);

  // The route latency is measured against: the first that is not WireGuard
  // (a TCP connect tells nothing about a UDP server), else the first.
  const RouteInfo* tcpRoute() const;
};

// The locations of a "/config" reply, in order; elements that are not
// objects are left out.
std::vector<Location> locationsFrom(const Json& reply);

// The routes of loc in the order connect tries them: with routePref "auto"
// those of type lastGood first, then the rest; otherwise only those of type
// routePref, or all when the location has none of that type.
std::vector<RouteInfo> routeOrder(const Location& loc, const std::string& routePref,
                                  const std::string& lastGood);

enum class Conn { disconnected, connecting, connected };

// A member's text form: a string as it is, another value as its JSON text,
// missing or null as empty text.
std::string textOf(const Json& object, const char* key);

}  // namespace tvpn
