// The app's settings from the environment.
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tvpn::AppConfig;
using tvpn::urlAllowed;

namespace {

TEST(AppConfig, PlainHttpOnlyTowardsTestAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://tembrinvpn.com/wp-json/tvpn-app/v1", true},
      {"https://203.0.113.9:8443/x", true},
      {"http://127.0.0.1:8787/wp-json/tvpn-app/v1", true},
      {"http://localhost:8787/", true},
      {"http://[::1]:8787/", true},
      {"http://10.200.1.2/", true},
      {"http://172.20.0.1/", true},
      {"http://192.168.7.1/", true},
      {"http://100.64.3.1/", true},
      {"http://198.51.100.4/", true},
      {"http://[fd00:6f::1]/", true},
      {"http://tembrinvpn.com/wp-json", false},
      {"http://8.8.8.8/", false},
      {"http://172.32.0.1/", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
      {"https:///nohost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(urlAllowed(c.url), c.allowed) << c.url;
}

TEST(AppConfig, EnvironmentOverridesDefaults) {
  setenv("TEMBRINVPN_API_URL", "http://127.0.0.1:9/wp-json/tvpn-app/v1/", 1);
  setenv("TEMBRINVPN_IP_URL", "http://example.com/cdn-cgi/trace", 1);  // refused: public http
  setenv("TEMBRINVPN_SITE_URL", "https://example.org", 1);
  setenv("TEMBRINVPN_SUPPORT_EMAIL", "", 1);  // empty: default
  setenv("TEMBRINVPN_CA_FILE", "relative/ca.pem", 1);
  AppConfig c = AppConfig::fromEnvironment();
  EXPECT_EQ(c.apiUrl, "http://127.0.0.1:9/wp-json/tvpn-app/v1");
  EXPECT_EQ(c.ipUrl, "https://tembrinvpn.com/cdn-cgi/trace");
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_NE(c.warnings[0].find("TEMBRINVPN_IP_URL"), std::string::npos);
  EXPECT_EQ(c.siteUrl, "https://example.org");
  EXPECT_EQ(c.siteDomain(), "example.org");
  EXPECT_EQ(c.supportEmail, "support@tembrinvpn.com");
  ASSERT_FALSE(c.caFile.empty());
  EXPECT_EQ(c.caFile.front(), '/') << "the CA file is made absolute: " << c.caFile;
  EXPECT_TRUE(c.caFile.ends_with("/relative/ca.pem"));

  for (const char* v : {"TEMBRINVPN_API_URL", "TEMBRINVPN_IP_URL", "TEMBRINVPN_SITE_URL", "TEMBRINVPN_CA_FILE"}) {
    unsetenv(v);
  }
  AppConfig d = AppConfig::fromEnvironment();
  EXPECT_EQ(d.apiUrl, "https://tembrinvpn.com/wp-json/tvpn-app/v1");
  EXPECT_EQ(d.siteDomain(), "tembrinvpn.com");
  EXPECT_TRUE(d.caFile.empty());
  EXPECT_TRUE(d.warnings.empty());
}

}  // namespace
