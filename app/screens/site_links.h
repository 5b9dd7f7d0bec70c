#pragma once
// The product's web addresses the screens open, from the app's settings.
#include <string>

namespace tvpn {

struct SiteLinks {
  std::string domain;   // shown after "No account? Get one on " and the like
  std::string pricing;
  std::string help;
  std::string privacy;
  std::string support;  // a "mailto:" link
};

// Read from the environment once, on first use.
const SiteLinks& siteLinks();

}  // namespace tvpn
