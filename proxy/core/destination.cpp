#include "proxy/core/destination.h"

namespace tvpn::proxy {

std::string Destination::text() const {
  std::string host = !domain.empty() ? domain : ip ? ip->text() : std::string("?");
  if (domain.empty() && ip && ip->family == AF_INET6) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace tvpn::proxy
