// "security" "reality" as load() reads it: the members it takes and their
// defaults, and what it refuses by name without showing the key.
#include "proxy/tls13/reality_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "proxy/config/config.h"
#include "proxy/engine.h"

namespace tvpn::proxy::tls13 {
namespace {

// X25519 public key 79a631ee...: base64url, no padding.
constexpr const char* kKey = "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo";

std::string settings(const std::string& members) {
  return R"({"serverName":"www.example.test","publicKey":")" + std::string(kKey) + "\"" + members + "}";
}

Result<RealitySettings> parse(const std::string& reality) {
  return parseRealitySettings(parseJson(R"({"realitySettings":)" + reality + "}").value());
}

std::string vlessWith(const std::string& stream) {
  return R"({"outbounds":[{"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"192.0.2.1","port":443,)"
         R"("users":[{"id":"27848739-7e62-4138-9fd3-098a63964b6b","encryption":"none"}]}]},"streamSettings":)" +
         stream + "}]}";
}

TEST(RealitySettings, ReadsTheMembersWithTheirDefaults) {
  auto plain = parse(settings(""));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->serverName, "www.example.test");
  EXPECT_EQ(plain->fingerprint, "chrome");
  EXPECT_EQ(plain->publicKey[0], 0x79);
  EXPECT_EQ(plain->publicKey[31], 0x1a);
  EXPECT_EQ(plain->shortId, (std::array<uint8_t, 8>{}));
  EXPECT_EQ(plain->spiderX, "/");

  auto full = parse(settings(R"(,"fingerprint":"firefox","shortId":"0123ab","spiderX":"/news?x=1","show":true)"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->fingerprint, "firefox");
  EXPECT_EQ(full->shortId, (std::array<uint8_t, 8>{0x01, 0x23, 0xab}));
  EXPECT_EQ(full->spiderX, "/news?x=1");
  for (const char* f : {"chrome", "firefox", "safari", "ios", "android", "edge", "random", "randomized"})
    EXPECT_TRUE(parse(settings(std::string(R"(,"fingerprint":")") + f + "\""))) << f;
  EXPECT_TRUE(parse(settings(R"(,"shortId":"0123456789abcdef")")));
  auto padded = parse(R"({"serverName":"a.test","publicKey":")" + std::string(kKey) + "=\"}");
  EXPECT_TRUE(padded);
  auto route = load(vlessWith(R"({"network":"raw","security":"reality","realitySettings":)" + settings("") + "}"));
  EXPECT_TRUE(route) << route.error().message;
}

TEST(RealitySettings, RefusesBadValuesByNameWithoutShowingThem) {
  struct Case {
    std::string stream;
    std::string error;
  };
  auto reality = [](const std::string& r, const std::string& more = "") {
    return R"({"security":"reality")" + more + R"(,"realitySettings":)" + r + "}";
  };
  const Case cases[] = {
      {reality(R"({"publicKey":"x"})"), "realitySettings: serverName: missing"},
      {reality(R"({"serverName":"a b","publicKey":"x"})"), "realitySettings: serverName: must be the real site's name"},
      {reality(R"({"serverName":"a.test"})"), "realitySettings: publicKey: missing"},
      {reality(R"({"serverName":"a.test","publicKey":"eaYx7t4b+cmPEgMs3q3Q56B5OY/HhriMyEbsia+FpRo"})"),
       "realitySettings: publicKey: must be the base64url of a 32-byte X25519 key"},
      {reality(R"({"serverName":"a.test","publicKey":"eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-Fp"})"),
       "realitySettings: publicKey: must be the base64url of a 32-byte X25519 key"},
      {reality(settings(R"(,"shortId":"abc")")), "realitySettings: shortId: must be 0 to 16 hex digits, an even number"},
      {reality(settings(R"(,"shortId":"0123456789abcdef01")")),
       "realitySettings: shortId: must be 0 to 16 hex digits, an even number"},
      {reality(settings(R"(,"shortId":"zz")")), "realitySettings: shortId: must be 0 to 16 hex digits, an even number"},
      {reality(settings(R"(,"fingerprint":"netscape")")), R"(realitySettings: fingerprint: "netscape" is not supported)"},
      {reality(settings(R"(,"spiderX":"news")")),
       "realitySettings: spiderX: must be a path of printable characters without spaces"},
      {reality(settings(R"(,"mldsa65Verify":"abc")")), R"(realitySettings: "mldsa65Verify" is not supported)"},
      {reality(settings(""), R"(,"network":"ws")"),
       R"(security: "reality" goes only with network "tcp" or "raw" without a header)"},
      {reality(settings(""), R"(,"network":"tcp","tcpSettings":{"header":{"type":"http"}})"),
       R"(security: "reality" goes only with network "tcp" or "raw" without a header)"},
  };
  for (const auto& c : cases) {
    auto config = load(vlessWith(c.stream));
    ASSERT_FALSE(config) << c.stream;
    EXPECT_EQ(config.error().message, R"(outbound 1 (tag "proxy"): streamSettings: )" + c.error) << c.stream;
    EXPECT_EQ(config.error().message.find("eaYx7t4b"), std::string::npos);
  }
}

}  // namespace
}  // namespace tvpn::proxy::tls13
