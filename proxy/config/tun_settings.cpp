#include "proxy/config/tun_settings.h"

#include <net/if.h>

#include "common/format.h"
#include "proxy/config/fields.h"

namespace tvpn::proxy {

Result<std::shared_ptr<const ProtocolSettings>> parseTunSettings(const Json& inbound) {
  auto settings = objectMember(inbound, "settings");
  if (!settings) return settings.error();
  auto out = std::make_shared<TunSettings>();
  auto name = textMember(*settings, "name", true);
  if (!name) return within("settings", name.error());
  if (name->empty() || name->size() >= IFNAMSIZ || name->find_first_of("/ \t\n:") != std::string::npos)
    return errorf("settings: name: %q is not a valid interface name", *name);
  out->name = *name;
  auto mtu = integerMember(*settings, "mtu", 576, 65535, 1500);
  if (!mtu) return within("settings", mtu.error());
  out->mtu = *mtu;
  auto gateway = networkListMember(*settings, "gateway");
  if (!gateway) return within("settings", gateway.error());
  if (gateway->empty()) return Error{"settings: gateway: missing"};
  out->gateway = *gateway;
  auto routes = networkListMember(*settings, "autoSystemRoutingTable");
  if (!routes) return within("settings", routes.error());
  out->routes = *routes;
  return std::shared_ptr<const ProtocolSettings>(out);
}

}  // namespace tvpn::proxy
