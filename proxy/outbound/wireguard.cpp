#include "proxy/outbound/wireguard.h"

#include "proxy/config/fields.h"

namespace tvpn::proxy {

// Until the WireGuard outbound lands: settings must be an object, and
// create() refuses.
Result<std::shared_ptr<const ProtocolSettings>> parseWireguard(const Json& outbound) {
  auto settings = objectMember(outbound, "settings");
  if (!settings) return settings.error();
  return std::shared_ptr<const ProtocolSettings>(std::make_shared<ProtocolSettings>());
}

Result<std::unique_ptr<Outbound>> createWireguard(const OutboundConfig&, Runtime&) {
  return Error{"wireguard outbound: not available in this build"};
}

}  // namespace tvpn::proxy
