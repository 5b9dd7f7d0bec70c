#pragma once
// Picks the outbound for a flow: the first "field" rule whose "ip" networks
// contain the destination address wins; no match takes the first outbound.
// With "domainStrategy" "AsIs" (the only one the engine accepts) a
// destination known only by name is never resolved for routing, so it
// matches no "ip" rule.
//
// Threads: built at create(), read-only afterwards; route() may be called
// from any thread.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "proxy/config/config.h"
#include "proxy/core/destination.h"
#include "proxy/core/outbound.h"

namespace tvpn::proxy {

class Router {
 public:
  struct Tagged {
    std::string tag;
    Outbound* outbound;
  };
  // Fails when a rule names a tag that no outbound has.
  static Result<std::unique_ptr<Router>> create(const RoutingConfig& routing, std::vector<Tagged> outbounds);

  Outbound& route(const Destination& to) const;
  // The tag of the outbound route() picks, for logs and tests.
  const std::string& routeTag(const Destination& to) const;

 private:
  struct Rule {
    std::vector<IpNetwork> ip;
    size_t outbound;
  };
  size_t pick(const Destination& to) const;
  std::vector<Tagged> outbounds_;
  std::vector<Rule> rules_;
};

}  // namespace tvpn::proxy
