#include "proxy/outbound/vless_flow.h"

#include "common/format.h"
#include "proxy/config/fields.h"

namespace tvpn::proxy {
namespace {

constexpr std::string_view kVision = "xtls-rprx-vision", kVisionUdp443 = "xtls-rprx-vision-udp443";

}  // namespace

Result<VlessFlow> parseVlessFlow(const Json& user) {
  auto flow = textMember(user, "flow", false);
  if (!flow) return flow.error();
  if (flow->empty()) return VlessFlow::None;
  if (*flow == kVision) return VlessFlow::Vision;
  if (*flow == kVisionUdp443) return VlessFlow::VisionUdp443;
  return errorf("flow: %q is not supported", *flow);
}

std::string_view vlessFlowOnWire(VlessFlow flow) { return flow == VlessFlow::None ? std::string_view() : kVision; }

bool vlessFlowCarriesUdpTo(VlessFlow flow, uint16_t port) { return flow != VlessFlow::Vision || port != 443; }

}  // namespace tvpn::proxy
