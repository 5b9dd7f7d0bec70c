#include "app/screens/site_links.h"

#include "app/app_config.h"

namespace tvpn {
namespace {

std::string withPath(std::string site, const char* path) {
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site + path;
}

SiteLinks fromConfig(const AppConfig& config) {
  return {config.siteDomain(), withPath(config.siteUrl, "/pricing/"), withPath(config.siteUrl, "/help/"),
          withPath(config.siteUrl, "/privacy-policy/"), "mailto:" + config.supportEmail};
}

}  // namespace

const SiteLinks& siteLinks() {
  static const SiteLinks links = fromConfig(AppConfig::fromEnvironment());
  return links;
}

}  // namespace tvpn
