/*
 * Checks how the data, config and runtime folders follow from environment variables. An empty
 * variable must give the same result as an unset one, with a fallback to HOME and, without that,
 * to /tmp. The preferences path is then checked to build on the data home.
 */
#include <gtest/gtest.h>

#include "env_guard.h"
#include "toolkit/preferences.h"
#include "toolkit/xdg.h"

namespace toolkit {
namespace {

using Opt = std::optional<std::string>;

struct Case {
  const char* name;
  Opt xdg;
  Opt home;
  std::string data, config;
};

TEST(Xdg, EmptyVariablesCountAsUnset) {
  const Case cases[] = {
      {"set", "/x", "/h", "/x", "/x"},
      {"unset", std::nullopt, "/h", "/h/.local/share", "/h/.config"},
      {"empty", "", "/h", "/h/.local/share", "/h/.config"},
      {"no home", std::nullopt, std::nullopt, "/tmp/.local/share", "/tmp/.config"},
      {"empty home", "", "", "/tmp/.local/share", "/tmp/.config"},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    // Both variables get the same value, so a set row expects /x twice, while in the fallback rows
    // the two functions part into .local/share and .config.
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(dataHome(), c.data) << c.name;
    EXPECT_EQ(configHome(), c.config) << c.name;
  }
}

TEST(Xdg, RuntimeDirFallsBackToTmp) {
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(runtimeDir(), "/tmp");
  env.set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(runtimeDir(), "/run/user/7");
}

TEST(Xdg, PreferencesLiveUnderTheDataHome) {
  EnvGuard env;
  env.set("XDG_DATA_HOME", "");
  env.set("HOME", "/home/u");
  EXPECT_EQ(Preferences::pathFor("com.example.app"), "/home/u/.local/share/com.example.app/preferences.json");
}

}  // namespace
}  // namespace toolkit
