#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "proxy/core/socket_stream.h"
#include "proxy/relay/relay.h"
#include "proxy/relay/relay_pool.h"
#include "tests/support/fd_io.h"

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

// A client and a server, each joined to one of the relay's two sockets
// (non-blocking, as the engine's are).
struct Wires {
  Fd client, clientSide, serverSide, server;
};
Wires wires() {
  auto [client, clientSide] = tcpPair();
  auto [serverSide, server] = tcpPair();
  setNonBlocking(clientSide.get());
  setNonBlocking(serverSide.get());
  return {std::move(client), std::move(clientSide), std::move(serverSide), std::move(server)};
}

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// 8 MiB in which a lost or moved byte shows.
std::string bulk() {
  std::string up(8 << 20, 'u');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return up;
}

// Writes all of `data` (kept alive by the caller), then half-closes.
std::thread uploadAndClose(int fd, const std::string& data) {
  return std::thread([fd, &data] {
    for (size_t off = 0; off < data.size();)
      off += static_cast<size_t>(::write(fd, data.data() + off, data.size() - off));
    ::shutdown(fd, SHUT_WR);
  });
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
  auto [client, clientSide, serverSide, server] = wires();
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
  std::string up = bulk();
  std::thread uploader = uploadAndClose(client.get(), up);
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

// Each small read makes a copying direction rest from reading for a
// moment; what comes during or after the rest must still be read, in turn
// after turn of a conversation and at its end.
TEST(Relay, ACopyingRelayCarriesAConversationOfSmallMessages) {
  auto loop = Loop::create().value();
  auto [client, clientSide, serverSide, server] = wires();
  Relay relay(*loop, std::make_unique<CopyingStream>(*loop, std::move(clientSide)),
              std::make_unique<CopyingStream>(*loop, std::move(serverSide)), "", "", [&] { loop->stop(); });
  relay.start();
  std::thread runner([&] { loop->run(); });
  for (int i = 0; i < 200; ++i) {
    std::string ask = "ask " + std::to_string(1000 + i), answer = "answer " + std::to_string(1000 + i);
    ASSERT_EQ(::write(client.get(), ask.data(), ask.size()), ssize_t(ask.size()));
    ASSERT_EQ(test::readExactly(server.get(), ask.size()), ask);
    ASSERT_EQ(::write(server.get(), answer.data(), answer.size()), ssize_t(answer.size()));
    ASSERT_EQ(test::readExactly(client.get(), answer.size()), answer);
  }
  ASSERT_EQ(::write(client.get(), "bye", 3), 3);
  ::shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(readAll(server.get()), "bye");
  ::shutdown(server.get(), SHUT_WR);
  EXPECT_EQ(readAll(client.get()), "");
  runner.join();
}

// A user-space stream that turns into its kernel socket once 64 KiB went
// through it, as a layer that steps aside does; counts what it still
// copies afterwards.
class TurningStream : public SocketStream {
 public:
  using SocketStream::SocketStream;
  int kernelSocket() const override { return turned_ ? SocketStream::kernelSocket() : -1; }
  ssize_t read(void* buf, size_t len) override {
    ssize_t n = SocketStream::read(buf, len);
    if (n > 0 && turned_) copiedAfter += static_cast<size_t>(n);
    if (n > 0 && (total_ += static_cast<size_t>(n)) >= 64 * 1024) turned_ = true;
    return n;
  }
  std::atomic<size_t> copiedAfter = 0;

 private:
  size_t total_ = 0;
  bool turned_ = false;
};

TEST(Relay, SplicesOnceAUserSpaceStreamTurnsIntoItsSocket) {
  auto loop = Loop::create().value();
  auto [client, clientSide, serverSide, server] = wires();
  auto turning = std::make_unique<TurningStream>(*loop, std::move(clientSide));
  auto* seen = turning.get();
  Relay relay(*loop, std::move(turning), std::make_unique<SocketStream>(*loop, std::move(serverSide)), "", "",
              [&] { loop->stop(); });
  relay.start();
  std::thread runner([&] { loop->run(); });
  std::string up = bulk();
  std::thread uploader = uploadAndClose(client.get(), up);
  std::string got = readAll(server.get());
  uploader.join();
  ::shutdown(server.get(), SHUT_WR);
  runner.join();
  EXPECT_TRUE(got == up) << "bytes lost or out of order";
  // After the turn the bulk goes through the pipe; copying everything would be 8 MiB.
  EXPECT_LT(seen->copiedAfter.load(), up.size() / 8);
}

}  // namespace
}  // namespace tvpn::proxy

namespace tvpn::proxy {
namespace {

TEST(Relay, ClosesAQuietConnectionAfterTheIdleTime) {
  auto loop = Loop::create().value();
  auto [client, clientSide, serverSide, server] = wires();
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

namespace tvpn::proxy {
namespace {

void writeAll(int fd, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) off += static_cast<size_t>(::write(fd, bytes.data() + off, bytes.size() - off));
}

struct PooledPair {
  Fd client, server;
  std::unique_ptr<RelayTicket> ticket;
};

PooledPair pooledRelay(RelayPool& pool, Loop& home, std::function<void()> done, std::string down = "") {
  auto [client, clientSide, serverSide, server] = wires();
  auto ticket = RelayPool::run(&pool, home, std::make_unique<SocketStream>(home, std::move(clientSide)),
                               std::make_unique<SocketStream>(home, std::move(serverSide)), "", std::move(down),
                               std::move(done));
  ticket->start();
  return {std::move(client), std::move(server), std::move(ticket)};
}

bool waitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

// A short exchange stays on the home loop; bulk moves the relay to a pool
// thread, where it goes on without the home loop; `done` waits for it.
TEST(RelayPool, BulkMovesOffTheHomeLoopAndTheEndIsReportedThere) {
  auto home = Loop::create().value();
  auto pool = RelayPool::start(2).value();
  std::vector<std::pair<int, Loop*>> handed;  // home thread only
  pool->onHandOver([&](int fd, Loop& owner) { handed.emplace_back(fd, &owner); });
  bool done = false;
  PooledPair p = pooledRelay(*pool, *home, [&] {
    done = true;
    home->stop();
  }, "down|");
  Timer giveUp = home->after(std::chrono::seconds(10), [&] { home->stop(); });
  std::thread homeThread([&] { home->run(); });
  writeAll(p.client.get(), "ping");
  char buf[4];
  ASSERT_EQ(::read(p.server.get(), buf, 4), 4);
  EXPECT_EQ(pool->running(), 0u) << "a short exchange moved";

  std::string up(4 << 20, 'x');
  std::thread uploader([&] {
    writeAll(p.client.get(), up);
    ::shutdown(p.client.get(), SHUT_WR);
  });
  EXPECT_EQ(readAll(p.server.get()).size(), up.size());
  uploader.join();
  EXPECT_EQ(pool->running(), 1u);
  std::atomic<bool> blocked{false}, release{false};
  home->post([&] {
    ASSERT_EQ(handed.size(), 2u) << "both sockets are told to have moved";
    EXPECT_NE(handed[0].first, handed[1].first);
    EXPECT_NE(handed[0].second, home.get());
    EXPECT_EQ(handed[0].second, handed[1].second);
  });
  home->post([&] {  // the home loop does nothing from here until released
    blocked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(waitFor([&] { return blocked.load(); }));
  writeAll(p.server.get(), "reply");
  ::shutdown(p.server.get(), SHUT_WR);
  EXPECT_EQ(readAll(p.client.get()), "down|reply");
  EXPECT_FALSE(done);
  release = true;
  homeThread.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(waitFor([&] { return pool->running() == 0; }));
}

// Dropping a ticket closes its moved relay's sockets and silences `done`;
// so does the pool's end for the relays still running there.
TEST(RelayPool, DroppedTicketsAndTheEndOfThePoolCloseTheirRelays) {
  auto home = Loop::create().value();
  auto pool = RelayPool::start(2).value();
  bool done = false;
  std::vector<PooledPair> pairs;
  for (int i = 0; i < 4; ++i) pairs.push_back(pooledRelay(*pool, *home, [&] { done = true; }));
  std::thread homeThread([&] { home->run(); });
  std::string bulk(256 << 10, 'b');
  for (auto& p : pairs) {
    writeAll(p.client.get(), bulk);
    std::string got;
    char buf[65536];
    while (got.size() < bulk.size()) got.append(buf, size_t(std::max<ssize_t>(0, ::read(p.server.get(), buf, sizeof buf))));
  }
  ASSERT_TRUE(waitFor([&] { return pool->running() == 4; }));
  home->post([&] { home->stop(); });
  homeThread.join();  // this thread is the home thread from here on
  pairs[0].ticket.reset();
  EXPECT_EQ(readAll(pairs[0].client.get()), "");  // the relay's side of it closed
  EXPECT_EQ(readAll(pairs[0].server.get()), "");
  ASSERT_EQ(::write(pairs[1].client.get(), "hi", 2), 2);
  char buf[2];
  ASSERT_EQ(::read(pairs[1].server.get(), buf, 2), 2);  // the others still run
  pool.reset();
  for (size_t i = 1; i < pairs.size(); ++i) EXPECT_EQ(readAll(pairs[i].client.get()), "");
  Timer giveUp = home->after(std::chrono::milliseconds(50), [&] { home->stop(); });
  home->run();
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace tvpn::proxy
