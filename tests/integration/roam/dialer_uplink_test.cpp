// The dialer after a network change, on real interfaces in a private
// network namespace: datagram sockets move to the new uplink, connections
// on an interface that lost its default route are shut down, and a
// descriptor number that another socket took over since is left alone;
// sockets that live on another loop's thread are changed there.
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "proxy/net/dialer.h"
#include "tests/integration/roam/uplinks.h"

namespace tvpn::proxy {
namespace {

using tvpn::testing::sh;

std::string boundTo(int fd) {
  char name[IF_NAMESIZE + 1] = {};
  socklen_t len = IF_NAMESIZE;
  getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len);
  return name;
}

// Towards an address nobody has: no neighbour answers on the veth, so the
// socket stays in SYN-SENT until something ends it.
void startConnect(int fd) {
  auto to = SocketAddress::from(*IpAddress::parse("10.99.0.1"), 80);
  ASSERT_NE(::connect(fd, to.get(), to.length), 0);
  ASSERT_EQ(errno, EINPROGRESS);
}

bool hungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
}

// The uplinks of uplinks.h, the default route on up0; own0 has a better
// default route that must never count.
class DialerUplink : public ::testing::Test {
 protected:
  void SetUp() override {
    tvpn::testing::enterPrivateNetns();
    ASSERT_EQ(tvpn::testing::makeUplinks(), "");
    ASSERT_EQ(sh("ip route add default dev own0 metric 1 && ip route add default via 10.70.0.2 metric 10"), "");
    auto loop = Loop::create();
    ASSERT_TRUE(loop);
    loop_ = std::move(*loop);
    resolver_ = std::make_unique<Resolver>(*loop_, std::map<std::string, std::vector<std::string>>{});
    dialer_ = std::make_unique<Dialer>(*loop_, *resolver_);
    dialer_->follow();
    dialer_->useUplink(readUplink({"own0"}));
  }

  Fd socket(int type) {
    auto fd = dialer_->socketFor(*IpAddress::parse("10.99.0.1"), type);
    EXPECT_TRUE(fd) << fd.error().message;
    return fd ? std::move(*fd) : Fd();
  }

  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Resolver> resolver_;
  std::unique_ptr<Dialer> dialer_;
};

TEST_F(DialerUplink, MovesDatagramsAndEndsConnectionsOnTheLostInterface) {
  EXPECT_EQ(readUplink({"own0"}).interface, "up0");
  Fd udp = socket(SOCK_DGRAM), tcp = socket(SOCK_STREAM);
  EXPECT_EQ(boundTo(udp.get()), "up0");
  EXPECT_EQ(boundTo(tcp.get()), "up0");
  startConnect(tcp.get());
  EXPECT_FALSE(hungUp(tcp.get()));
  ASSERT_EQ(sh("ip route replace default via 10.71.0.2 metric 10"), "");

  dialer_->useUplink(readUplink({"own0"}));
  EXPECT_EQ(boundTo(udp.get()), "up1");
  EXPECT_TRUE(hungUp(tcp.get()));
  EXPECT_EQ(boundTo(socket(SOCK_STREAM).get()), "up1");
}

TEST_F(DialerUplink, KeepsConnectionsWhereADefaultRouteStays) {
  Fd tcp = socket(SOCK_STREAM);
  startConnect(tcp.get());
  // up1 takes over with a better metric; up0 keeps its own default route.
  ASSERT_EQ(sh("ip route add default via 10.71.0.2 metric 5"), "");
  Uplink u = readUplink({"own0"});
  EXPECT_EQ(u.interface, "up1");
  dialer_->useUplink(u);
  EXPECT_FALSE(hungUp(tcp.get()));
}

TEST_F(DialerUplink, LeavesAReusedDescriptorAlone) {
  Fd tcp = socket(SOCK_STREAM);
  int number = tcp.get();
  tcp.reset();
  // Another socket of the process gets the same number, bound to up0 too.
  Fd other(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_EQ(other.get(), number);
  ASSERT_EQ(setsockopt(other.get(), SOL_SOCKET, SO_BINDTODEVICE, "up0", 3), 0);
  startConnect(other.get());
  ASSERT_EQ(sh("ip route replace default via 10.71.0.2 metric 10"), "");
  dialer_->useUplink(readUplink({"own0"}));
  EXPECT_FALSE(hungUp(other.get()));
}

// Runs what was posted to a loop that no thread runs.
void runPosted(Loop& loop) {
  loop.post([&loop] { loop.stop(); });
  loop.run();
}

TEST_F(DialerUplink, ChangesSocketsOfAnotherThreadOnThatThread) {
  auto owner = Loop::create().value();
  Fd udp = socket(SOCK_DGRAM), tcp = socket(SOCK_STREAM);
  startConnect(tcp.get());
  dialer_->handedTo(udp.get(), *owner);
  dialer_->handedTo(tcp.get(), *owner);
  ASSERT_EQ(sh("ip route replace default via 10.71.0.2 metric 10"), "");

  dialer_->useUplink(readUplink({"own0"}));
  EXPECT_EQ(boundTo(udp.get()), "up0");
  EXPECT_FALSE(hungUp(tcp.get()));
  runPosted(*owner);
  EXPECT_EQ(boundTo(udp.get()), "up1");
  EXPECT_TRUE(hungUp(tcp.get()));
}

TEST_F(DialerUplink, AnOwnerLeavesANumberReusedBeforeItGotThere) {
  auto owner = Loop::create().value();
  Fd tcp = socket(SOCK_STREAM);
  int number = tcp.get();
  startConnect(tcp.get());
  dialer_->handedTo(number, *owner);
  ASSERT_EQ(sh("ip route replace default via 10.71.0.2 metric 10"), "");
  dialer_->useUplink(readUplink({"own0"}));

  // The owner closes it, and the number is another connection's when the
  // posted change runs.
  tcp.reset();
  Fd other(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_EQ(other.get(), number);
  ASSERT_EQ(setsockopt(other.get(), SOL_SOCKET, SO_BINDTODEVICE, "up1", 3), 0);
  startConnect(other.get());
  runPosted(*owner);
  EXPECT_FALSE(hungUp(other.get()));
}

TEST_F(DialerUplink, OfflineRefusesConnectionsAndKeepsDatagramsWaiting) {
  Fd udp = socket(SOCK_DGRAM);
  ASSERT_EQ(sh("ip route del default via 10.70.0.2 metric 10"), "");
  Uplink offline = readUplink({"own0"});
  EXPECT_FALSE(offline.online());  // own0's default route does not count
  dialer_->useUplink(offline);
  auto tcp = dialer_->socketFor(*IpAddress::parse("10.99.0.1"), SOCK_STREAM);
  ASSERT_FALSE(tcp);
  EXPECT_EQ(tcp.error().message, "no default route");
  EXPECT_EQ(boundTo(udp.get()), "up0");
  EXPECT_EQ(boundTo(socket(SOCK_DGRAM).get()), "up0");
  EXPECT_TRUE(dialer_->socketFor(*IpAddress::parse("127.0.0.1"), SOCK_STREAM));  // loopback needs no route

  // A dialer that never saw a route leaves its datagram sockets unbound
  // until the first one appears.
  Dialer fresh(*loop_, *resolver_);
  fresh.follow();
  fresh.useUplink(offline);
  auto unbound = fresh.socketFor(*IpAddress::parse("10.99.0.1"), SOCK_DGRAM);
  ASSERT_TRUE(unbound);
  EXPECT_EQ(boundTo(unbound->get()), "");

  ASSERT_EQ(sh("ip route add default via 10.71.0.2"), "");
  dialer_->useUplink(readUplink({"own0"}));
  EXPECT_EQ(boundTo(udp.get()), "up1");
  fresh.useUplink(readUplink({"own0"}));
  EXPECT_EQ(boundTo(unbound->get()), "up1");
}

}  // namespace
}  // namespace tvpn::proxy
