#pragma once
// The "tun" inbound's settings as load() validated them. The inbound itself
// lives in proxy/inbound/tun*; its sniffing options are in
// InboundConfig::sniffing.
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "proxy/config/config.h"

namespace tvpn::proxy {

struct TunSettings : ProtocolSettings {
  std::string name;                 // "name": the interface to create
  int mtu = 1500;                   // "mtu"
  std::vector<IpNetwork> gateway;   // "gateway": the interface's addresses with their prefixes
  std::vector<IpNetwork> routes;    // "autoSystemRoutingTable": routes through the interface
};

Result<std::shared_ptr<const ProtocolSettings>> parseTunSettings(const Json& inbound);

}  // namespace tvpn::proxy
