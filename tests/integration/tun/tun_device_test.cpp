/*
 * Opens real TUN devices and checks what the kernel then reports, through the ip tool, the
 * interface index and packets read from the device. Each test first enters a new network
 * namespace, so tests can reuse the name tvpntun0 and route all traffic into it without touching
 * the host. The device object owns the interface: when it goes out of scope, interface, addresses
 * and routes must be gone, which several tests check afterwards.
 */
#include "proxy/inbound/tun_device.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "netns.h"
#include "proxy/stack/packet.h"
#include "proxy/stack/vnet.h"
#include "tests/proc_entries.h"

namespace tvpn::proxy {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tvpn::testing::sh;

// The two /1 halves of each family together cover all its addresses, and being longer than /0 they
// win over a default route.
TunSettings normal() {
  TunSettings s;
  s.name = "tvpntun0";
  s.gateway = {*IpNetwork::parse("10.111.0.1/30"), *IpNetwork::parse("fd00:6f:1::1/126")};
  s.routes = {*IpNetwork::parse("0.0.0.0/1"), *IpNetwork::parse("128.0.0.0/1"), *IpNetwork::parse("::/1"),
              *IpNetwork::parse("8000::/1")};
  return s;
}

int openFds() { return tvpn::testing::countEntries("/proc/self/fd"); }

class TunDeviceTest : public ::testing::Test {
 protected:
  // Runs before each test, so even tests in the same process start with nothing but lo.
  void SetUp() override { tvpn::testing::enterPrivateNetns(); }
};

TEST_F(TunDeviceTest, CreatesTheInterfaceWithAddressesAndRoutesAndRemovesAll) {
  {
    // The inner block ends the device's life before the checks that it left nothing.
    auto dev = TunDevice::open(normal());
    ASSERT_TRUE(dev) << dev.error().message;
    EXPECT_TRUE((*dev)->offloads());
    std::string link = sh("ip -d link show tvpntun0");
    EXPECT_THAT(link, HasSubstr("mtu 1500"));
    EXPECT_THAT(link, HasSubstr("qlen 5000"));
    EXPECT_THAT(link, HasSubstr("state UNKNOWN"));  // up; a TUN has no carrier state
    EXPECT_THAT(link, HasSubstr("tun type tun pi off vnet_hdr on persist off"));
    std::string addrs = sh("ip addr show dev tvpntun0");
    EXPECT_THAT(addrs, HasSubstr("inet 10.111.0.1/30"));
    EXPECT_THAT(addrs, HasSubstr("inet6 fd00:6f:1::1/126"));
    EXPECT_THAT(addrs, Not(HasSubstr("tentative")));  // no duplicate-address detection
    std::string routes = sh("ip route show dev tvpntun0; ip -6 route show dev tvpntun0");
    for (const char* r : {"0.0.0.0/1 ", "128.0.0.0/1 ", "::/1 ", "8000::/1 "}) EXPECT_THAT(routes, HasSubstr(r));
    EXPECT_THAT(sh("ip route get 192.0.2.1"), HasSubstr("dev tvpntun0 src 10.111.0.1"));
  }
  EXPECT_EQ(if_nametoindex("tvpntun0"), 0u);
  // The kernel makes fe80 link-local routes by itself, so they are filtered out.
  EXPECT_EQ(sh("ip route show; ip -6 route show | grep -v '^fe80'"), "");
}

TEST_F(TunDeviceTest, TestSettingsCarryOnlyTheirRoutes) {
  TunSettings s;
  s.name = "tembrinvpn-t0";
  s.gateway = {*IpNetwork::parse("10.111.0.1/30")};
  s.routes = {*IpNetwork::parse("10.0.0.0/8")};
  auto dev = TunDevice::open(s);
  ASSERT_TRUE(dev) << dev.error().message;
  EXPECT_EQ(sh("ip route show dev tembrinvpn-t0 | cut -d' ' -f1 | sort"), "10.0.0.0/8\n10.111.0.0/30\n");
  EXPECT_THAT(sh("ip -6 addr show dev tembrinvpn-t0"), Not(HasSubstr("fd00")));
}

TEST_F(TunDeviceTest, FailuresNameTheReasonAndLeaveNothing) {
  // A persistent TUN of that name: TUNSETIFF alone would attach to it.
  ASSERT_EQ(std::system("ip tuntap add tvpnbusy mode tun"), 0);
  struct Case {
    const char* what;
    TunSettings settings;
    const char* message;
    TunDeviceOptions options = {};
  };
  TunSettings taken = normal(), missing = normal(), badRoute = normal(), twice = normal(), longName = normal();
  taken.name = "tvpnbusy";
  
  badRoute.routes.push_back(*IpNetwork::parse("10.1.2.3/8"));  // host bits set
  twice.routes.push_back(twice.routes.front());
  TunDeviceOptions noDevice;
  noDevice.devicePath = "/nonexistent/tun";
  // 17 characters, while Linux allows 15 and a closing zero byte.
  longName.name = "tvpn-0123456789ab";
  const Case cases[] = {
      {"name in use", taken, "interface \"tvpnbusy\" already exists"},
      {"no device", missing, "open /nonexistent/tun: no such file or directory", noDevice},
      {"refused route", badRoute, "route 10.1.2.3/8: invalid argument"},
      {"duplicate route", twice, "route 0.0.0.0/1: file exists"},
      {"long name", longName, "must have 1 to 15 characters"},
  };
  for (const Case& c : cases) {
    auto dev = TunDevice::open(c.settings, c.options);
    ASSERT_FALSE(dev) << c.what;
    EXPECT_THAT(dev.error().message, HasSubstr(c.message)) << c.what;
    // Three of the cases use this name, two of them failing on a route, when the interface already
    // exists and has to be taken away again.
    EXPECT_EQ(if_nametoindex("tvpntun0"), 0u) << c.what;
  }
  EXPECT_EQ(sh("ip route show; ip -6 route show | grep -v '^fe80'"), "");
}

TEST_F(TunDeviceTest, PacketsArriveWithTheVirtioHeader) {
  auto dev = TunDevice::open(normal());
  ASSERT_TRUE(dev) << dev.error().message;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9999);
  to.sin_addr.s_addr = htonl(0xc0000201);  // 192.0.2.1, routed into the TUN
  ASSERT_EQ(sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
  // The kernel sends packets of its own (IPv6 router solicitations) too.
  uint8_t buf[65536];
  bool seen = false;
  // Reads up to 20 packets, passing over those that do not parse or are not the test's own
  // datagram.
  for (int i = 0; i < 20 && !seen; ++i) {
    pollfd p{(*dev)->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ssize_t n = read((*dev)->fd(), buf, sizeof buf);
    ASSERT_GT(n, ssize_t(stack::kVnetHeaderLen));
    stack::Vnet v;
    ASSERT_TRUE(stack::parseVnet(buf, size_t(n), v));
    stack::Packet pkt;
    if (stack::parsePacket(buf + stack::kVnetHeaderLen, size_t(n) - stack::kVnetHeaderLen, pkt) != stack::Parse::Ok)
      continue;
    // Port 9999 and four payload bytes ("ping") pick out the datagram sent above.
    seen = pkt.proto == stack::kUdp && pkt.dport == 9999 && pkt.payloadLen() == 4;
    if (seen) {
      // The sending socket was never bound, so the kernel filled in the gateway address as its
      // source.
      EXPECT_EQ(stack::toString(pkt.src), "10.111.0.1");
      EXPECT_TRUE(stack::vnetFitsPacket(v, pkt));
    }
  }
  EXPECT_TRUE(seen);
  close(s);
}

TEST_F(TunDeviceTest, FiftyOpensAndClosesLeakNothing) {
  // Counted after SetUp, so the difference comes from the opens alone.
  int before = openFds();
  for (int i = 0; i < 50; ++i) {
    // The device closes at the end of each pass. As the name is the same each time, an interface
    // left behind would make the next open fail.
    auto dev = TunDevice::open(normal());
    ASSERT_TRUE(dev) << i << ": " << dev.error().message;
  }
  EXPECT_EQ(openFds(), before);
  EXPECT_EQ(if_nametoindex("tvpntun0"), 0u);
  EXPECT_EQ(sh("ip -o link show | wc -l"), "1\n");  // only lo
}

}  // namespace
}  // namespace tvpn::proxy
