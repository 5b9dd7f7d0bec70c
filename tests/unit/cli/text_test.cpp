#include <gtest/gtest.h>

#include "service/cmd/tembrinvpn/status_line.h"
#include "service/cmd/tembrinvpn/text.h"

namespace tvpn::cli {
namespace {

TEST(RouteName, Table) {
  struct Case {
    std::string route, name;
  } cases[] = {
      {"VLESS Reality", "Stealth"},     {"REALITY tcp", "Stealth"},       {"WireGuard Fast", "WireGuard"},
      {"wireguard over reality", "WireGuard"}, {"Trojan 443", "Trojan 443"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(routeName(c.route), c.name) << c.route;
}

TEST(LowerText, UnicodeAndInvalidBytes) {
  EXPECT_EQ(lowerText("ÖSTERREICH"), "österreich");
  EXPECT_EQ(lowerText("DE"), "de");
  EXPECT_EQ(lowerText("A\xff" "B"), "a\xff" "b");
}

}  // namespace
}  // namespace tvpn::cli
