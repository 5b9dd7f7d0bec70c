#include <gtest/gtest.h>

#include "app/main.h"

namespace tvpn {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool hidden;
  std::vector<std::string> testRoutes;
};

TEST(StartArgs, OnlyExactSwitchesAndPrefixesCount) {
  const Case cases[] = {
      {"nothing", {}, false, {}},
      {"hidden alone", {"--hidden"}, true, {}},
      {"hidden with a value is not hidden", {"--hidden=1", "--hiddenx", "-hidden"}, false, {}},
      {"two routes keep their order",
       {"--test-route=10.9.0.0/16", "x", "--test-route=fd00::/64"}, false, {"10.9.0.0/16", "fd00::/64"}},
      {"bare prefix gives an empty entry", {"--test-route="}, false, {""}},
      {"look-alike prefix is ignored", {"--test-routes=10.0.0.0/8", "--test-route", "-test-route=1"}, false, {}},
      {"both, among unknown and empty arguments",
       {"", "--test-route=192.0.2.0/24", "--hidden", "--"}, true, {"192.0.2.0/24"}},
  };
  for (const Case& c : cases) {
    StartArgs got = parseStartArgs(c.args);
    EXPECT_EQ(got.hidden, c.hidden) << c.name;
    EXPECT_EQ(got.testRoutes, c.testRoutes) << c.name;
  }
}

}  // namespace
}  // namespace tvpn
