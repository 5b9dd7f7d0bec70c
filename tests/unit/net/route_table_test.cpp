// The default-route interface on fixture route tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "service/net/route_table.h"

namespace tvpn {
namespace {

constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string routeFor(const char* table) {
  std::string path = ::testing::TempDir() + "route." + std::to_string(::getpid());
  std::ofstream(path) << table;
  std::string iface = defaultRouteInterface({"", "", path});
  ::unlink(path.c_str());
  return iface;
}

TEST(DefaultRouteInterface, FixtureTables) {
  struct Case {
    const char* name;
    std::string table;
    const char* iface;
  };
  const Case cases[] = {
      {"one default route", std::string(kHeader) +
           "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
           "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", "eth0"},
      {"the tunnel listed first is passed over", std::string(kHeader) +
           "tembrinvpn0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
           "tembrinvpn-t0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
           "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n", "wlan0"},
      {"the first of two default routes wins whatever the metrics", std::string(kHeader) +
           "eth1\t00000000\t0100000A\t0003\t0\t0\t900\t00000000\t0\t0\t0\n"
           "eth0\t00000000\t0100000A\t0003\t0\t0\t1\t00000000\t0\t0\t0\n", "eth1"},
      {"half-space routes are no default route", std::string(kHeader) +
           "tun9\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
           "tun9\t00000080\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n", ""},
      {"short lines and the header alone do not count",
           "eth9\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\n"
           "eth0\t00000000\t0100000A\t0003\t0\t0\t0\n", ""},
      {"a default route in the header's place is skipped",
           "eth9\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"spaces instead of tabs", std::string(kHeader) + "  eth2   00000000 0100000A 0003 0 0 0 00000000 0 0 0\n", "eth2"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(routeFor(c.table.c_str()), c.iface) << c.name;
  EXPECT_EQ(defaultRouteInterface({"", "", "/nonexistent/route"}), "");
}

}  // namespace
}  // namespace tvpn
