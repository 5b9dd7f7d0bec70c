// The two texts configuration hands the core: endpoints and base64 keys.
#include <gtest/gtest.h>

#include "proxy/wireguard/crypto.h"
#include "proxy/wireguard/endpoint.h"

namespace tvpn::wireguard {
namespace {

// Each accepted row prints back exactly as written, so the IPv4-mapped address stays in its IPv6
// form. Host names are refused: only numeric addresses pass.
TEST(WireguardText, ParseEndpoint) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {"192.0.2.1:51820", "192.0.2.1:51820"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[::ffff:192.0.2.1]:1", "[::ffff:192.0.2.1]:1"},
      {"192.0.2.1", nullptr},          {"192.0.2.1:", nullptr},        {"192.0.2.1:0", nullptr},
      {"192.0.2.1:65536", nullptr},    {"192.0.2.1:5x", nullptr},      {"2001:db8::1:51820", nullptr},
      {"[192.0.2.1]:51820", nullptr},  {"example.com:51820", nullptr}, {":51820", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto e = parseEndpoint(c.text);
    ASSERT_EQ(e.has_value(), c.shown != nullptr) << c.text;
    if (e) {
      EXPECT_EQ(toString(*e), c.shown);
    }
  }
}

TEST(WireguardText, DecodeKey) {
  Key k{};
  // The values run from 0 to 217 without wrapping, so all 32 bytes differ and a swapped byte would
  // show.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7);
  std::string text = encodeKey(k);
  // 32 bytes are ten groups of three plus two more, hence 11 * 4 = 44 characters ending in one
  // '='.
  EXPECT_EQ(text.size(), 44u);
  Key back{};
  ASSERT_TRUE(decodeKey(text, back));
  EXPECT_EQ(back, k);
  // The fourth text keeps the length of 44, but its second '=' leaves room for only 31 bytes.
  for (std::string bad : {std::string(""), text.substr(0, 43), text + "=", text.substr(0, 42) + "==",
                          "!" + text.substr(1), std::string(44, '=')})
    EXPECT_FALSE(decodeKey(bad, back)) << bad;
}

}  // namespace
}  // namespace tvpn::wireguard
