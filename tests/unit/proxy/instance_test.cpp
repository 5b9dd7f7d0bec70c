// A real engine on loopback: SOCKS5 clients through it to a local server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/format.h"
#include "proxy/engine.h"
#include "proxy/net/fd.h"
#include "tests/proc_entries.h"

namespace tvpn::proxy {
namespace {

using tvpn::testing::countEntries;
using tvpn::testing::settledThreadCount;

// A listener on an ephemeral loopback port; family AF_INET or AF_INET6.
std::pair<Fd, int> listenLoopback(int family) {
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  }
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len);
  ::listen(fd.get(), 16);
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
  int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return {std::move(fd), port};
}

// An echo server answering one connection with "echo:" + what it got.
std::thread echoOnce(int listener) {
  return std::thread([listener] {
    Fd c(::accept(listener, nullptr, nullptr));
    char buf[256];
    ssize_t n = ::read(c.get(), buf, sizeof buf);
    std::string reply = "echo:" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    [[maybe_unused]] ssize_t w = ::write(c.get(), reply.data(), reply.size());
  });
}

std::string document(int port, const std::string& extra = "") {
  return format(R"({"inbounds":[{"tag":"probe-in","listen":"127.0.0.1","port":%d,"protocol":"socks",)"
                R"("settings":{"auth":"noauth","udp":false}}],)"
                R"("outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"BLOCK","protocol":"blackhole"}],)"
                R"("routing":{"domainStrategy":"AsIs","rules":[{"type":"field","ip":["127.0.0.2/32"],"outboundTag":"BLOCK"}]}%s})",
                port, extra);
}

int freeLoopbackPort() { return listenLoopback(AF_INET).second; }

// Starts an engine whose document `doc` makes for a loopback port, and sets
// `port`. Tests run in parallel: a port found free may be taken before the
// engine binds it, so a few fresh ports are tried.
std::unique_ptr<Instance> startOnFreePort(const std::function<std::string(int)>& doc, int& port,
                                          Options options = {}) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = freeLoopbackPort();
    auto config = load(doc(port));
    EXPECT_TRUE(config) << config.error().message;
    if (!config) return nullptr;
    auto instance = create(*config, options);
    EXPECT_TRUE(instance) << instance.error().message;
    if (!instance) return nullptr;
    if ((*instance)->start()) return std::move(*instance);
  }
  ADD_FAILURE() << "no free port to start on";
  return nullptr;
}

std::unique_ptr<Instance> startOrFail(int& port, Options options = {}) {
  return startOnFreePort([](int p) { return document(p); }, port, std::move(options));
}

// Speaks SOCKS5 CONNECT; returns the reply code, and on success sends
// `payload` and returns the rest of the stream in `answer`.
int socksConnect(int proxyPort, const std::string& request, const std::string& payload, std::string& answer) {
  Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(proxyPort));
  if (::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  // Greeting, request and payload in one write: the inbound must cope.
  std::string out = std::string("\x05\x01\x00", 3) + request + payload;
  if (::write(c.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) return -1;
  char buf[512];
  std::string in;
  for (ssize_t n; (n = ::read(c.get(), buf, sizeof buf)) > 0;) in.append(buf, static_cast<size_t>(n));
  if (in.size() < 12 || in[0] != 5 || in[1] != 0) return -1;
  int code = static_cast<uint8_t>(in[3]);
  if (code == 0 && in.size() >= 12) answer = in.substr(12);
  return code;
}

std::string portBytes(int port) { return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)}; }
std::string v4Request(const char* ip, int port) {
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  return std::string("\x05\x01\x00\x01", 4) + std::string(reinterpret_cast<char*>(&a), 4) + portBytes(port);
}
std::string v6Request(int port) {
  return std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + '\x01' + portBytes(port);
}
std::string nameRequest(const std::string& name, int port) {
  return std::string("\x05\x01\x00\x03", 4) + static_cast<char>(name.size()) + name + portBytes(port);
}

TEST(Instance, SocksThroughFreedomToIpv4Ipv6AndNames) {
  int port;
  auto engine = startOrFail(port);
  ASSERT_TRUE(engine);
  auto [l4, p4] = listenLoopback(AF_INET);
  auto [l6, p6] = listenLoopback(AF_INET6);
  struct {
    const char* name;
    int listener;
    std::string request;
  } cases[] = {
      {"ipv4", l4.get(), v4Request("127.0.0.1", p4)},
      {"ipv6", l6.get(), v6Request(p6)},
      {"name", l4.get(), nameRequest("127.0.0.1", p4)},
      {"localhost", l4.get(), nameRequest("localhost", p4)},
  };
  for (const auto& c : cases) {
    auto server = echoOnce(c.listener);
    std::string answer;
    int code = socksConnect(port, c.request, "hello", answer);
    server.join();
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(answer, "echo:hello") << c.name;
  }
  engine->close();
}

TEST(Instance, RefusalsGetTheirSocksReplies) {
  int port;
  Options options;
  options.hostAddresses["nowhere.invalid"] = {};  // known, without an address: no DNS query leaves the test
  auto engine = startOrFail(port, options);
  ASSERT_TRUE(engine);
  int closed = freeLoopbackPort();
  std::string answer;
  EXPECT_EQ(socksConnect(port, v4Request("127.0.0.2", 80), "", answer), 2);  // routed to the black hole
  EXPECT_EQ(socksConnect(port, v4Request("127.0.0.1", closed), "", answer), 5);
  EXPECT_EQ(socksConnect(port, nameRequest("nowhere.invalid", 80), "", answer), 4);
  std::string bind = std::string("\x05\x02\x00\x01", 4) + std::string(4, '\0') + portBytes(80);
  EXPECT_EQ(socksConnect(port, bind, "", answer), 7);
}

// Engine B's socks outbound names its server by a host name that only the
// host map knows; the server is engine A, whose freedom reaches the echo.
TEST(Instance, SocksOutboundDialsTheHostMapsAddresses) {
  int portA, portB;
  auto a = startOrFail(portA);
  ASSERT_TRUE(a);
  Options options;
  options.hostAddresses["far.invalid"] = {"127.0.0.1"};
  auto b = startOnFreePort(
      [portA](int p) {
        return format(
            R"({"inbounds":[{"listen":"127.0.0.1","port":%d,"protocol":"socks"}],)"
            R"("outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"far.invalid","port":%d}]}}]})",
            p, portA);
      },
      portB, options);
  ASSERT_TRUE(b);
  auto [listener, port] = listenLoopback(AF_INET);
  for (const auto& request : {v4Request("127.0.0.1", port), nameRequest("localhost", port)}) {
    auto server = echoOnce(listener.get());
    std::string answer;
    EXPECT_EQ(socksConnect(portB, request, "via b", answer), 0);
    server.join();
    EXPECT_EQ(answer, "echo:via b");
  }
  std::string answer;
  EXPECT_EQ(socksConnect(portB, v4Request("127.0.0.2", 80), "", answer), 2);  // A's refusal comes through
}

TEST(Instance, BlackholeHttpAnswers403) {
  int port;
  auto engine = startOnFreePort(
      [](int p) {
        return format(R"({"inbounds":[{"listen":"127.0.0.1","port":%d,"protocol":"socks"}],)"
                      R"("outbounds":[{"protocol":"blackhole","settings":{"response":{"type":"http"}}}]})",
                      p);
      },
      port);
  ASSERT_TRUE(engine);
  std::string answer;
  EXPECT_EQ(socksConnect(port, v4Request("127.0.0.1", 80), "GET / HTTP/1.1\r\n\r\n", answer), 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
}

TEST(Instance, StartAndCloseLeaveNoDescriptorsOrThreads) {
  int fds = countEntries("/proc/self/fd"), threads = countEntries("/proc/self/task");
  for (int i = 0; i < 20; ++i) {
    int port;
    auto engine = startOrFail(port);
    ASSERT_TRUE(engine);
    std::string answer;
    socksConnect(port, nameRequest("localhost", freeLoopbackPort()), "", answer);  // starts the resolver thread
    engine->close();
    engine->close();  // idempotent
  }
  EXPECT_EQ(countEntries("/proc/self/fd"), fds);
  EXPECT_EQ(settledThreadCount(threads), threads);
}

TEST(Instance, PortInUseFailsStartAndReleasesEverything) {
  auto [taken, port] = listenLoopback(AF_INET);
  int fds = countEntries("/proc/self/fd"), threads = countEntries("/proc/self/task");
  auto config = load(document(port));
  ASSERT_TRUE(config);
  auto instance = create(*config);
  ASSERT_TRUE(instance);
  auto started = (*instance)->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, format("inbound 1 (tag \"probe-in\"): listen 127.0.0.1:%d: Address already in use", port));
  (*instance)->close();
  instance.value().reset();
  EXPECT_EQ(countEntries("/proc/self/fd"), fds);
  EXPECT_EQ(settledThreadCount(threads), threads);
}

}  // namespace
}  // namespace tvpn::proxy
