/*
 * Runs LooseReversePath::apply on a temporary folder laid out like the sysctl tree. The object it
 * returns carries the change: while it lives the interface's file reads 2, and once it is gone the
 * old value is back.
 */
#include "proxy/inbound/tun_rp_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tvpn::proxy {
namespace {

namespace fs = std::filesystem;

// A sysctl folder of our own: "all" and one interface, each with a value.
struct Conf {
  // The process id keeps parallel runs apart. Within one run the same folder is used again, so a
  // Conf must be gone before the next is made.
  fs::path root = fs::temp_directory_path() / ("rpf-" + std::to_string(::getpid()));
  Conf(const char* all, const char* own) {
    for (auto [dir, v] : {std::pair{"all", all}, std::pair{"eth9", own}}) {
      fs::create_directories(root / dir);
      std::ofstream(root / dir / "rp_filter") << v << "\n";
    }
  }
  ~Conf() { fs::remove_all(root); }
  std::string value() const {
    std::string v;
    std::ifstream(root / "eth9" / "rp_filter") >> v;
    return v;
  }
};

TEST(LooseReversePath, StrictBecomesLooseUntilClosed) {
  struct Case {
    const char* all;
    const char* own;
    bool changed;
  } cases[] = {
      {"0", "1", true}, {"1", "0", true}, {"1", "1", true},
      {"0", "0", false}, {"2", "1", false}, {"1", "2", false},  // already loose: the larger value wins
  };
  for (const Case& c : cases) {
    Conf conf(c.all, c.own);
    {
      // The inner scope ends the change before the last check. With all=1 and own=0 the file goes
      // 0, 2, 0.
      auto loose = LooseReversePath::apply("eth9", conf.root.string());
      EXPECT_EQ(bool(loose), c.changed) << c.all << c.own;
      EXPECT_EQ(conf.value(), c.changed ? "2" : c.own);
    }
    EXPECT_EQ(conf.value(), c.own) << "restored";
  }
}

TEST(LooseReversePath, UnknownOrOddInterfacesAreLeftAlone) {
  Conf conf("1", "1");
  for (const char* name : {"", "..", "../all", "nosuch"}) {
    EXPECT_FALSE(LooseReversePath::apply(name, conf.root.string())) << name;
  }
  EXPECT_EQ(conf.value(), "1");
}

}  // namespace
}  // namespace tvpn::proxy
