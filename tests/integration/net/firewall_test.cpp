// The rule sets against the real nft, and what they do to real traffic
// between two namespaces of the test's own: "client", where the rules are
// loaded, and "internet", joined by a veth and by a second veth named like
// the tunnel. A third, "guest", stands for a container that the client
// routes: its replies come back through the tunnel's veth.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "netns.h"
#include "service/net/dialer.h"
#include "service/net/firewall.h"

namespace tvpn {
namespace {

using testing::EchoServer;
using testing::EnterNs;
using testing::must;
using testing::NetNs;
using testing::tcpTry;
using testing::udpTry;

// The client's own namespace reads its own routes.
const NetPaths kThreadRoutes{"", "", "/proc/thread-self/net/route"};

Endpoint ep(const std::string& ip, int port) { return {*parseIpLiteral(ip), port}; }

class Firewall : public ::testing::Test {
 protected:
  void SetUp() override {
    inClient_.emplace(client_);
    const std::string far = internet_.path();
    must({"ip", "link", "add", "vc", "type", "veth", "peer", "name", "vi", "netns", far});
    must({"ip", "link", "add", kTunnelInterface, "type", "veth", "peer", "name", "vt", "netns", far});
    must({"ip", "addr", "add", "10.250.0.1/24", "dev", "vc"});
    must({"ip", "addr", "add", "fd50::1/64", "dev", "vc", "nodad"});
    must({"ip", "addr", "add", "10.252.0.1/24", "dev", kTunnelInterface});
    must({"ip", "link", "set", "vc", "up"});
    must({"ip", "link", "set", kTunnelInterface, "up"});
    must({"ip", "route", "add", "default", "via", "10.250.0.2", "metric", "100"});
    must({"ip", "-6", "route", "add", "default", "via", "fd50::2"});
    {
      EnterNs inside(internet_);
      must({"ip", "addr", "add", "10.250.0.2/24", "dev", "vi"});
      must({"ip", "addr", "add", "fd50::2/64", "dev", "vi", "nodad"});
      must({"ip", "addr", "add", "10.252.0.2/24", "dev", "vt"});
      // The servers sit outside the client's connected subnets, as real ones do.
      must({"ip", "addr", "add", "10.251.0.1/32", "dev", "lo"});
      must({"ip", "addr", "add", "10.251.0.3/32", "dev", "lo"});
      must({"ip", "addr", "add", "fd51::1/128", "dev", "lo"});
      must({"ip", "link", "set", "vi", "up"});
      must({"ip", "link", "set", "vt", "up"});
      must({"ip", "route", "add", "10.254.0.0/24", "via", "10.252.0.1"});
    }
    must({"ip", "link", "add", "vg", "type", "veth", "peer", "name", "vh", "netns", guest_.path()});
    must({"ip", "addr", "add", "10.254.0.1/24", "dev", "vg"});
    must({"ip", "link", "set", "vg", "up"});
    must({"sysctl", "-qw", "net.ipv4.ip_forward=1"});
    {
      EnterNs inside(guest_);
      must({"ip", "addr", "add", "10.254.0.2/24", "dev", "vh"});
      must({"ip", "link", "set", "vh", "up"});
      must({"ip", "route", "add", "default", "via", "10.254.0.1"});
    }
    for (int port : {53, 853, 8080, 8081}) echo_.tcp(internet_, port);
    // Datagram replies must come from the address they were sent to.
    echo_.udp(internet_, "10.251.0.1", 53);
    echo_.udp(internet_, "10.251.0.1", 8080);
    echo_.udp(internet_, "10.252.0.2", 53);
    echo_.tcp(client_, 53);    // loopback DNS on the client
    echo_.udp(client_, "127.0.0.53", 53);  // and a stub resolver's datagrams
    echo_.tcp(client_, 9000);  // for connections from the far side
    echo_.start();
  }

  std::string tables() { return must({"nft", "list", "tables"}); }
  std::string table() { return must({"nft", "list", "table", "inet", kTableName}); }
  // A new connection from the far side into the client.
  std::string fromInternet(const std::string& clientAddress) {
    EnterNs inside(internet_);
    return tcpTry(clientAddress, 9000);
  }
  // A new connection from the guest, through the client; a short limit, as
  // most are expected to fail.
  std::string fromGuest(const std::string& address) {
    EnterNs inside(guest_);
    return tcpTry(address, 8080, std::chrono::milliseconds(1000));
  }

  NetNs client_, internet_, guest_;
  std::optional<EnterNs> inClient_;
  EchoServer echo_;
};

TEST_F(Firewall, LoadSwapAndRemoveInOneTableAtMost) {
  nftDelete();
  EXPECT_EQ(tables(), "");

  ASSERT_TRUE(nftApply(rulesBlocked()));
  ASSERT_TRUE(nftApply(rulesBlocked()));
  EXPECT_EQ(tables(), "table inet tembrinvpn\n");

  ASSERT_TRUE(nftApply(rulesConnected({ep("10.251.0.1", 8080)}, true)));
  EXPECT_NE(table().find("ip daddr 10.251.0.1 meta l4proto { tcp, udp } th dport 8080 accept"), std::string::npos);
  ASSERT_TRUE(nftApply(rulesBlocked()));
  std::string blocked = table();
  EXPECT_EQ(blocked.find("daddr"), std::string::npos);
  EXPECT_EQ(blocked.find("tembrinvpn0"), std::string::npos);

  // A refused script carries nft's own words and leaves the block in force.
  Status refused = nftApply("table inet tembrinvpn {\n  chain output {\n    oifname \"lo\" acept\n  }\n}\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("firewall: exit status 1: ", 0), 0u) << refused.error().message;
  EXPECT_NE(refused.error().message.find("Error:"), std::string::npos) << refused.error().message;
  EXPECT_EQ(refused.error().message.back() != '\n', true);
  EXPECT_EQ(table(), blocked);

  nftDelete();
  nftDelete();
  EXPECT_EQ(tables(), "");

  auto block = blockNetwork();
  ASSERT_TRUE(block);
  EXPECT_EQ(table(), blocked);
  nftDelete();  // what lifts a block
  EXPECT_EQ(tables(), "");
}

TEST_F(Firewall, WithoutNftTheErrorSaysSo) {
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  Status applied = nftApply(rulesBlocked());
  auto block = blockNetwork();
  ::testing::internal::CaptureStdout();
  nftDelete();  // nothing to return it to, so the log says it
  std::string logged = ::testing::internal::GetCapturedStdout();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "firewall: nft: not found on the search path: ");
  ASSERT_FALSE(block);
  EXPECT_EQ(block.error().message, applied.error().message);
  EXPECT_EQ(logged.substr(std::min<size_t>(20, logged.size())), applied.error().message + "\n");
}

TEST_F(Firewall, BlockingLetsOnlyLoopbackMarkedProbesAndRepliesThrough) {
  ASSERT_EQ(tcpTry("10.251.0.1", 8080), "ok") << "the world works without rules";
  ASSERT_TRUE(nftApply(rulesBlocked()));

  EXPECT_NE(tcpTry("10.251.0.1", 8080), "ok");
  EXPECT_NE(tcpTry("10.252.0.2", 8080), "ok") << "no tunnel exception in the block";
  EXPECT_NE(udpTry("10.251.0.1", 8080), "reply");
  EXPECT_EQ(tcpTry("127.0.0.1", 53), "ok");
  EXPECT_EQ(tcpTry("::1", 53), "ok");
  EXPECT_NE(fromInternet("10.250.0.1"), "ok");

  // The direct dialer's marked connection and its replies pass.
  Dialer direct = directDialer(kThreadRoutes);
  EXPECT_EQ(direct.interface(), "vc");
  auto conn = direct.dial("10.251.0.1", 8080, std::chrono::seconds(2));
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_EQ(::write(conn->get(), "ping", 4), 4);
  char buf[4];
  EXPECT_EQ(::read(conn->get(), buf, 4), 4) << "the echo is an established reply";
}

TEST_F(Firewall, KillSwitchLetsOnlyTheTunnelAndTheRouteServersThrough) {
  // Neighbour discovery on a fresh link may take a retry (a second).
  ASSERT_EQ(tcpTry("fd51::1", 8080, std::chrono::seconds(3)), "ok") << "the world works without rules";
  ASSERT_TRUE(nftApply(rulesConnected({ep("10.251.0.1", 8080), ep("fd51::1", 8080)}, true)));

  EXPECT_EQ(tcpTry("10.251.0.1", 8080), "ok");
  EXPECT_EQ(udpTry("10.251.0.1", 8080), "reply");
  EXPECT_EQ(tcpTry("fd51::1", 8080), "ok");
  EXPECT_NE(tcpTry("10.251.0.1", 8081), "ok") << "another port";
  EXPECT_NE(tcpTry("10.251.0.3", 8080), "ok") << "another address";
  EXPECT_NE(udpTry("10.251.0.1", 53), "reply");
  EXPECT_EQ(tcpTry("127.0.0.1", 53), "ok");

  // Everything passes on the tunnel interface, in both directions.
  EXPECT_EQ(tcpTry("10.252.0.2", 8081), "ok");
  EXPECT_EQ(udpTry("10.252.0.2", 53), "reply");
  EXPECT_EQ(fromInternet("10.252.0.1"), "ok");
  EXPECT_NE(fromInternet("10.250.0.1"), "ok");
}

TEST_F(Firewall, WithoutKillSwitchOnlyDnsOutsideTheTunnelIsRefused) {
  ASSERT_TRUE(nftApply(rulesConnected({}, false)));

  EXPECT_NE(tcpTry("10.251.0.1", 53), "ok");
  EXPECT_NE(tcpTry("10.251.0.1", 853), "ok");
  EXPECT_EQ(udpTry("10.251.0.1", 53), "refused");
  EXPECT_EQ(tcpTry("127.0.0.53", 53), "ok") << "the host's stub resolver";
  EXPECT_EQ(udpTry("127.0.0.53", 53), "reply");
  EXPECT_EQ(tcpTry("::1", 53), "ok");

  EXPECT_EQ(tcpTry("10.251.0.1", 8080), "ok");
  EXPECT_EQ(udpTry("10.251.0.1", 8080), "reply");
  EXPECT_EQ(tcpTry("10.251.0.3", 8081), "ok");
  EXPECT_EQ(fromInternet("10.250.0.1"), "ok") << "no input chain";
  EXPECT_EQ(tcpTry("10.252.0.2", 53), "ok") << "DNS through the tunnel";
  EXPECT_EQ(udpTry("10.252.0.2", 53), "reply");
}

// Forwarded traffic leaves only through the tunnel with the kill switch on,
// not at all under the block; without the kill switch it is not filtered.
TEST_F(Firewall, ForwardedTrafficLeavesOnlyThroughTheTunnel) {
  struct Case {
    const char* name;
    std::optional<std::string> rules;
    const char* direct;  // the guest's connection out through the veth
    const char* tunnel;  // and through the tunnel
  } cases[] = {
      {"no table", std::nullopt, "ok", "ok"},
      {"kill switch", rulesConnected({ep("10.251.0.1", 8080)}, true), "refused", "ok"},
      {"block", rulesBlocked(), "refused", "refused"},
      {"kill switch off", rulesConnected({}, false), "ok", "ok"},
  };
  auto outcome = [](const std::string& tried) { return std::string(tried == "ok" ? "ok" : "refused"); };
  for (const Case& c : cases) {
    if (c.rules) ASSERT_TRUE(nftApply(*c.rules)) << c.name;
    else nftDelete();
    EXPECT_EQ(outcome(fromGuest("10.251.0.1")), c.direct) << c.name << ", around the tunnel";
    EXPECT_EQ(outcome(fromGuest("10.252.0.2")), c.tunnel) << c.name << ", through the tunnel";
  }

  // A guest's flow opened before the kill switch does not go on around it.
  nftDelete();
  std::optional<EnterNs> inGuest(std::in_place, guest_);
  auto conn = Dialer().dial("10.251.0.1", 8080, std::chrono::seconds(3));
  inGuest.reset();
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(nftApply(rulesConnected({}, true)));
  ASSERT_EQ(::write(conn->get(), "ping", 4), 4);
  pollfd echo{conn->get(), POLLIN, 0};
  EXPECT_EQ(::poll(&echo, 1, 1000), 0) << "an echo came back";
}

// The tunnel as the engine leaves it: half-space routes into "tembrinvpn0",
// here a TUN device that nobody reads, and a default route on it
// listed before the physical one.
TEST_F(Firewall, DirectDialerLeavesThroughThePhysicalInterfaceWithTheMark) {
  must({"ip", "link", "del", kTunnelInterface});
  must({"ip", "tuntap", "add", "dev", kTunnelInterface, "mode", "tun"});
  must({"ip", "addr", "add", "10.111.0.1/30", "dev", kTunnelInterface});
  must({"ip", "link", "set", kTunnelInterface, "up"});
  must({"ip", "route", "add", "0.0.0.0/1", "dev", kTunnelInterface});
  must({"ip", "route", "add", "128.0.0.0/1", "dev", kTunnelInterface});
  must({"ip", "route", "add", "default", "dev", kTunnelInterface, "metric", "1"});
  std::string routes = must({"cat", "/proc/thread-self/net/route"});
  ASSERT_LT(routes.find("tembrinvpn0\t00000000"), routes.find("vc\t00000000")) << routes;
  must({"nft", "-f", "-"},
       "table inet tvncount {\n  chain out {\n    type filter hook output priority 0; policy accept;\n"
       "    meta mark 0x0000c0de counter\n  }\n}\n");

  EXPECT_NE(tcpTry("10.251.0.1", 8080, std::chrono::milliseconds(500)), "ok") << "plain sockets enter the tunnel";

  Dialer direct = directDialer(kThreadRoutes);
  EXPECT_EQ(direct.interface(), "vc");
  ASSERT_TRUE(nftApply(rulesConnected({}, true))) << "with the kill switch on and no endpoint for it";
  auto conn = direct.dial("10.251.0.1", 8080, std::chrono::seconds(2));
  ASSERT_TRUE(conn) << conn.error().message;

  std::smatch packets;
  std::string counted = must({"nft", "list", "table", "inet", "tvncount"});
  ASSERT_TRUE(std::regex_search(counted, packets, std::regex("packets ([0-9]+)"))) << counted;
  EXPECT_GT(std::stoi(packets[1]), 0);
}

}  // namespace
}  // namespace tvpn
