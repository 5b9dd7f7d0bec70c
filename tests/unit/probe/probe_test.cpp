// probe() through a real engine on loopback against local HTTP endpoints.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "common/format.h"
#include "service/free_port.h"
#include "service/probe.h"
#include "service/proxy_instance.h"

namespace tvpn {
namespace {

using namespace std::chrono;

// An HTTP endpoint on loopback that answers every request with `reply`, or
// never answers when there is none (an empty reply closes at once).
class Endpoint {
 public:
  explicit Endpoint(std::optional<std::string> reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Endpoint() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[2048];
      if (::read(c, buf, sizeof buf) > 0) ++requests_;
      if (!reply_) {
        held_.push_back(c);
        continue;
      }
      [[maybe_unused]] ssize_t n = ::write(c, reply_->data(), reply_->size());
      ::close(c);
    }
  }
  std::optional<std::string> reply_;
  int fd_ = -1, port_ = 0;
  std::atomic<int> requests_{0};
  std::vector<int> held_;
  std::thread thread_;
};

Result<std::string> socksToFreedom(int port) {
  return format(R"({"inbounds":[{"tag":"probe-in","listen":"127.0.0.1","port":%d,"protocol":"socks",)"
                R"("settings":{"auth":"noauth","udp":false}}],"outbounds":[{"protocol":"freedom"}]})",
                port);
}

// An engine on a free local port; port: the one it listens on.
std::unique_ptr<proxy::Instance> engine(int& port) {
  auto free = freePort();
  EXPECT_TRUE(free);
  port = *free;
  auto e = startOnLocalPort(port, socksToFreedom);
  EXPECT_TRUE(e) << e.error().message;
  return std::move(*e);
}

// A listener of another program on 127.0.0.1:port.
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

struct Run {
  bool ok;
  std::string log;
  milliseconds took;
};

Run probeAgainst(const Endpoint& endpoint, milliseconds budget, const char* scheme = "http") {
  setenv("TEMBRINVPN_CHECK_URL", format("%s://127.0.0.1:%d/generate_204", scheme, endpoint.port()).c_str(), 1);
  int port = 0;
  auto e = engine(port);
  testing::internal::CaptureStdout();
  auto began = steady_clock::now();
  bool ok = probe(port, budget);
  auto took = duration_cast<milliseconds>(steady_clock::now() - began);
  return {ok, testing::internal::GetCapturedStdout(), took};
}

// The free port was taken by another program before the engine listened
// there: the engine starts on another one.
TEST(Probe, ALocalPortTakenMeanwhileIsPickedAgain) {
  int first = *freePort(), port = first, taken = -1;
  auto e = startOnLocalPort(port, [&](int p) {
    if (taken < 0) taken = listenOn(p);
    return socksToFreedom(p);
  });
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_NE(port, first);
  Endpoint ok("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  setenv("TEMBRINVPN_CHECK_URL", format("http://127.0.0.1:%d/generate_204", ok.port()).c_str(), 1);
  EXPECT_TRUE(probe(port, seconds(15)));
  (*e)->close();
  ::close(taken);
}

TEST(Probe, AnswersTrueOn204) {
  Endpoint ok("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  auto run = probeAgainst(ok, seconds(15));
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.log, "");
}

TEST(Probe, ARedirectIsAFailedAttempt) {
  Endpoint moved("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto run = probeAgainst(moved, seconds(15));
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.log.find(" probe 1: HTTP 302\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(" probe 3: HTTP 302\n"), std::string::npos) << run.log;
  EXPECT_EQ(moved.requests(), 3);  // the redirect was not followed
}

TEST(Probe, AHangingEndpointIsGivenUpWithinTheBudget) {
  Endpoint silent(std::nullopt);
  auto run = probeAgainst(silent, seconds(7));
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.log.find(" probe 1 failed: "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(" probe 2 failed: "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(" probe 3 "), std::string::npos) << run.log;  // no time was left for it
  EXPECT_EQ(silent.requests(), 2);
  EXPECT_GE(run.took, milliseconds(6800));
  // Without the budget the second attempt would take its full 6 s (12 s in
  // all); the margin above 7 s is for a loaded machine.
  EXPECT_LE(run.took, milliseconds(11500));
}

// The HTTP client's message for a TLS handshake the server ended ends in a
// space; the log line must not.
TEST(Probe, AFailedAttemptsLineEndsWithTheMessage) {
  Endpoint closing("");
  auto run = probeAgainst(closing, seconds(15), "https");
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.log.find(" probe 1 failed: "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(" \n"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace tvpn
