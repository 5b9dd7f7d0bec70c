/*
 * Builds the settings from environment variables, with built-in defaults for what is unset or
 * refused. fromEnvironment passes the three URLs through urlSetting, which relies on urlAllowed
 * and, for plain http, on testAddress. A refused URL does not stop start-up: the default is used
 * and a line is added to warnings for the caller to log.
 */
#include "app/app_config.h"

#include <gio/gio.h>

#include "toolkit/xdg.h"

namespace tvpn {
namespace {

constexpr const char* kApiUrl = "https://tembrinvpn.com/wp-json/tvpn-app/v1";
constexpr const char* kIpUrl = "https://tembrinvpn.com/cdn-cgi/trace";
constexpr const char* kSiteUrl = "https://tembrinvpn.com";
constexpr const char* kSupportEmail = "support@tembrinvpn.com";

// Loopback, private (RFC 1918, unique local, link-local, shared) and the
// documentation networks that test set-ups use.
bool testAddress(const std::string& host) {
  // "localhost" is the one name accepted. Other names are not resolved, so a host name that points
  // to a private address still gives false.
  if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0) return true;
  GInetAddress* addr = g_inet_address_new_from_string(host.c_str());
  if (!addr) return false;
  bool ok = g_inet_address_get_is_loopback(addr) || g_inet_address_get_is_site_local(addr) ||
            g_inet_address_get_is_link_local(addr);
  if (!ok && g_inet_address_get_family(addr) == G_SOCKET_FAMILY_IPV4) {
    const guint8* b = g_inet_address_to_bytes(addr);
    ok = (b[0] == 100 && (b[1] & 0xc0) == 64) ||           // 100.64.0.0/10
         (b[0] == 192 && b[1] == 0 && b[2] == 2) ||        // 192.0.2.0/24
         (b[0] == 198 && (b[1] == 18 || b[1] == 19)) ||    // 198.18.0.0/15
         (b[0] == 198 && b[1] == 51 && b[2] == 100) ||     // 198.51.100.0/24
         (b[0] == 203 && b[1] == 0 && b[2] == 113);        // 203.0.113.0/24
  } else if (!ok) {
    const guint8* b = g_inet_address_to_bytes(addr);
    // The mask drops the lowest bit, so both fc and fd as first byte match.
    ok = (b[0] & 0xfe) == 0xfc;  // fc00::/7
  }
  g_object_unref(addr);
  return ok;
}

// The value of `variable` when it is an allowed URL; otherwise the default,
// with a warning when something unusable was set.
std::string urlSetting(const char* variable, const char* fallback, AppConfig& config) {
  // An unset or empty variable takes the default without a warning.
  std::string v = toolkit::envText(variable);
  if (v.empty()) return fallback;
  if (urlAllowed(v)) return v;
  config.warnings.push_back(std::string(variable) + ": not an https URL (plain http only for test addresses): " + v);
  return fallback;
}

// Relative paths are resolved against the current directory. Empty means no file and has to stay
// empty, or Api would try to load a CA file.
std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  char* abs = g_canonicalize_filename(path.c_str(), nullptr);
  std::string out(abs);
  g_free(abs);
  return out;
}

}  // namespace

bool urlAllowed(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // Scheme and host are copied because they belong to uri, which is freed before they are
  // compared.
  std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (host.empty()) return false;
  if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return true;
  return g_ascii_strcasecmp(scheme.c_str(), "http") == 0 && testAddress(host);
}

AppConfig AppConfig::fromEnvironment() {
  AppConfig c;
  c.apiUrl = urlSetting("TEMBRINVPN_API_URL", kApiUrl, c);
  c.ipUrl = urlSetting("TEMBRINVPN_IP_URL", kIpUrl, c);
  c.siteUrl = urlSetting("TEMBRINVPN_SITE_URL", kSiteUrl, c);
  std::string email = toolkit::envText("TEMBRINVPN_SUPPORT_EMAIL");
  c.supportEmail = email.empty() ? kSupportEmail : email;
  c.caFile = absolutePath(toolkit::envText("TEMBRINVPN_CA_FILE"));
  while (!c.apiUrl.empty() && c.apiUrl.back() == '/') c.apiUrl.pop_back();
  while (!c.siteUrl.empty() && c.siteUrl.back() == '/') c.siteUrl.pop_back();
  return c;
}

// Falls back to the whole siteUrl when it cannot be parsed or has no host, so the screens have
// something to show.
std::string AppConfig::siteDomain() const {
  GUri* uri = g_uri_parse(siteUrl.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return siteUrl;
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : siteUrl;
  g_uri_unref(uri);
  return host;
}

}  // namespace tvpn
