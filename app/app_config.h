#pragma once
// The app's settings. Defaults are the product's public endpoints; each can be
// changed without rebuilding through its environment variable.
#include <string>
#include <vector>

namespace tvpn {

struct AppConfig {
  std::string apiUrl;        // TEMBRINVPN_API_URL: backend base URL, path included
  std::string ipUrl;         // TEMBRINVPN_IP_URL: public-IP trace page
  std::string siteUrl;       // TEMBRINVPN_SITE_URL: web site; its host is the shown domain
  std::string supportEmail;  // TEMBRINVPN_SUPPORT_EMAIL
  std::string caFile;        // TEMBRINVPN_CA_FILE: extra trusted PEM, absolute; empty for none

  // What was set but refused, one line each, for the log.
  std::vector<std::string> warnings;

  static AppConfig fromEnvironment();

  // The host of siteUrl ("tembrinvpn.com"), what the screens show.
  std::string siteDomain() const;
};

// Whether a URL may be used: https:// always, http:// only towards loopback
// and private or documentation test addresses.
bool urlAllowed(const std::string& url);

}  // namespace tvpn
