#include <gtest/gtest.h>

#include "proxy/net/interface.h"

namespace tvpn::proxy {
namespace {

const char* kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultInterface, SkipsTheTunnelAndNonDefaultRoutes) {
  struct {
    std::string table;
    const char* want;
  } cases[] = {
      {std::string(kHeader) + "tembrinvpn0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {std::string(kHeader) + "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "wlan0"},  // the first listed wins, whatever the metric
      {std::string(kHeader) + "tembrinvpn-t0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
                              "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultInterfaceFromRouteTable(c.table), c.want) << c.table;
}

TEST(DefaultInterface, Ipv6TableWhenThereIsNoIpv4Default) {
  std::string zero(32, '0');
  std::string table = zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n" +
                      zero + " 00 " + zero + " 00 " + zero + " 00000400 00000001 00000000 00000001 tembrinvpn0\n" +
                      zero + " 00 " + zero + " 00 fd500000000000000000000000000002 00000400 00000001 00000000 00000003 veth1\n";
  EXPECT_EQ(defaultInterfaceFromIpv6RouteTable(table), "veth1");
}

}  // namespace
}  // namespace tvpn::proxy
