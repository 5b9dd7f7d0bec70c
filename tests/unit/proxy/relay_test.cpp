#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <thread>

#include "proxy/core/socket_stream.h"
#include "proxy/relay/relay.h"

namespace tvpn::proxy {
namespace {

// Two connected TCP sockets on loopback: the kernel sockets the relay
// splices between in production.
std::pair<Fd, Fd> tcpPair() {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len);
  ::listen(listener.get(), 1);
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len);
  Fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(client), std::move(server)};
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A user-space stream over a socket, so the relay cannot splice.
class CopyingStream : public SocketStream {
 public:
  using SocketStream::SocketStream;
  int kernelSocket() const override { return -1; }
};

class RelayTest : public ::testing::TestWithParam<bool> {};

TEST_P(RelayTest, CarriesBothDirectionsWithHeadBytesAndHalfClose) {
  bool splice = GetParam();
  auto loop = Loop::create().value();
  auto [client, clientSide] = tcpPair();
  auto [serverSide, server] = tcpPair();
  setNonBlocking(clientSide.get());
  setNonBlocking(serverSide.get());
  std::unique_ptr<Stream> a = std::make_unique<SocketStream>(*loop, std::move(clientSide));
  std::unique_ptr<Stream> b;
  if (splice) b = std::make_unique<SocketStream>(*loop, std::move(serverSide));
  else b = std::make_unique<CopyingStream>(*loop, std::move(serverSide));
  bool done = false;
  Relay relay(*loop, std::move(a), std::move(b), "early-up|", "early-down|", [&] {
    done = true;
    loop->stop();
  });
  relay.start();
  std::thread runner([&] { loop->run(); });

  // Upload 8 MiB and half-close; the server sees all of it in order (the
  // copy of the first bytes and the splice after them), then the end,
  // while its own direction is still open.
  std::string up(8 << 20, 'u');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  std::thread uploader([&, fd = client.get()] {
    for (size_t off = 0; off < up.size();) off += static_cast<size_t>(::write(fd, up.data() + off, up.size() - off));
    ::shutdown(fd, SHUT_WR);
  });
  std::string got = readAll(server.get());
  uploader.join();
  EXPECT_EQ(got.size(), up.size() + 9);
  EXPECT_EQ(got.substr(0, 9), "early-up|");
  EXPECT_TRUE(got.substr(9) == up) << "bytes lost or out of order";
  ASSERT_EQ(::write(server.get(), "reply", 5), 5);
  ::shutdown(server.get(), SHUT_WR);
  EXPECT_EQ(readAll(client.get()), "early-down|reply");
  runner.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(relay.bytesAToB(), up.size() + 9);
}

INSTANTIATE_TEST_SUITE_P(SpliceAndCopy, RelayTest, ::testing::Bool());

}  // namespace
}  // namespace tvpn::proxy

namespace tvpn::proxy {
namespace {

TEST(Relay, ClosesAQuietConnectionAfterTheIdleTime) {
  auto loop = Loop::create().value();
  auto [client, clientSide] = tcpPair();
  auto [serverSide, server] = tcpPair();
  setNonBlocking(clientSide.get());
  setNonBlocking(serverSide.get());
  bool done = false;
  Relay relay(*loop, std::make_unique<SocketStream>(*loop, std::move(clientSide)),
              std::make_unique<SocketStream>(*loop, std::move(serverSide)), "", "", [&] {
                done = true;
                loop->stop();
              },
              std::chrono::milliseconds(100));
  // Taken before start, which arms the idle timer: after it, a slow start
  // would make the timer look early.
  auto began = Loop::Clock::now();
  relay.start();
  Timer giveUp = loop->after(std::chrono::seconds(5), [&] { loop->stop(); });
  loop->run();
  EXPECT_TRUE(done);
  EXPECT_GE(Loop::Clock::now() - began, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace tvpn::proxy
