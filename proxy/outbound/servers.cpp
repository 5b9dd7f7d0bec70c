#include "proxy/outbound/servers.h"

#include "common/format.h"
#include "proxy/config/fields.h"

namespace tvpn::proxy {
namespace {

Result<ProxyServer> parseServer(const Json& object) {
  if (!object.is_object()) return Error{"must be an object"};
  ProxyServer s;
  auto address = textMember(object, "address", true);
  if (!address) return address.error();
  if (address->empty()) return Error{"address: must not be empty"};
  s.host = *address;
  auto port = portMember(object, "port", true);
  if (!port) return port.error();
  s.port = *port;
  const Json* users = member(object, "users");
  if (users && (!users->is_array() || users->size() > 1))
    return Error{"users: must be a list of at most one user"};
  if (users && users->size() == 1) {
    const Json& u = users->at(0);
    if (!u.is_object()) return Error{"users 1: must be an object"};
    auto user = textMember(u, "user", true);
    if (!user) return within("users 1", user.error());
    auto pass = textMember(u, "pass", false);
    if (!pass) return within("users 1", pass.error());
    // RFC 1929 carries each in one length byte.
    if (user->empty() || user->size() > 255 || pass->size() > 255)
      return Error{"users 1: user and pass must be 1 to 255 bytes"};
    s.user = *user;
    s.pass = *pass;
  }
  return s;
}

}  // namespace

Result<std::vector<ProxyServer>> parseServers(const Json& settings) {
  const Json* servers = member(settings, "servers");
  if (!servers || !servers->is_array() || servers->empty())
    return Error{"servers: must be a list of at least one server"};
  std::vector<ProxyServer> out;
  int index = 0;
  for (const auto& s : *servers) {
    ++index;
    auto server = parseServer(s);
    if (!server) return within(format("servers %d", index), server.error());
    out.push_back(*server);
  }
  return out;
}

}  // namespace tvpn::proxy
