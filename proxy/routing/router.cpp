#include "proxy/routing/router.h"

#include "common/format.h"

namespace tvpn::proxy {

Result<std::unique_ptr<Router>> Router::create(const RoutingConfig& routing, std::vector<Tagged> outbounds) {
  std::unique_ptr<Router> r(new Router);
  r->outbounds_ = std::move(outbounds);
  for (size_t i = 0; i < routing.rules.size(); ++i) {
    const auto& rule = routing.rules[i];
    size_t found = r->outbounds_.size();
    for (size_t k = 0; k < r->outbounds_.size(); ++k)
      if (r->outbounds_[k].tag == rule.outboundTag) {
        found = k;
        break;
      }
    if (found == r->outbounds_.size())
      return errorf("routing rule %d: no outbound has the tag %q", static_cast<int>(i + 1), rule.outboundTag);
    r->rules_.push_back({rule.ip, found});
  }
  return r;
}

size_t Router::pick(const Destination& to) const {
  if (to.ip)
    for (const auto& rule : rules_)
      for (const auto& net : rule.ip)
        if (net.contains(*to.ip)) return rule.outbound;
  return 0;
}

Outbound& Router::route(const Destination& to) const { return *outbounds_[pick(to)].outbound; }

const std::string& Router::routeTag(const Destination& to) const { return outbounds_[pick(to)].tag; }

}  // namespace tvpn::proxy
