// The TUN writer against a datagram socket pair standing in for the TUN:
// every write is one message, so order and lengths show on the other end.
#include "proxy/inbound/tun_writer.h"
#include "tests/proc_entries.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace tvpn::proxy {
namespace {

struct Pair {
  int ours = -1, tun = -1;  // the writer writes into `tun`
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    tun = fds[1];
  }
  ~Pair() {
    ::close(ours);
    ::close(tun);
  }
};

struct Received {
  uint32_t seq;
  size_t len;
  uint8_t gsoType;
};

// Reads messages until the writer's end is shut; the first `slow` of them
// slowly, so that the writer's queue fills and the loop has to wait.
std::vector<Received> readAll(int fd, int slow) {
  std::vector<Received> out;
  std::vector<uint8_t> buf(TunWriter::kFrameRoom + 1);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return out;
    uint32_t seq = 0;
    std::memcpy(&seq, buf.data() + stack::kVnetHeaderLen, sizeof seq);
    out.push_back({seq, size_t(n), buf[1]});
    if (int(out.size()) <= slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A frame as the loop reads it: virtio-net header, then the packet, whose
// first bytes here are its sequence number.
size_t fillFrame(uint8_t* frame, uint32_t seq, bool super, size_t len) {
  std::memset(frame, 0, stack::kVnetHeaderLen);
  frame[1] = super ? stack::kGsoTcp4 : stack::kGsoNone;
  std::memcpy(frame + stack::kVnetHeaderLen, &seq, sizeof seq);
  return len;
}

TEST(TunWriter, FramesLeaveInTheOrderGivenWhicheverThreadWritesThem) {
  Pair pair;
  std::vector<Received> got;
  std::thread reader([&] { got = readAll(pair.ours, 100); });
  constexpr uint32_t kFrames = 3000;
  {
    auto w = TunWriter::start(pair.tun);
    ASSERT_TRUE(w) << w.error().message;
    TunWriter& writer = **w;
    for (uint32_t i = 0; i < kFrames; ++i) {
      switch (i % 4) {
        case 0:  // super-packets: held, then queued for the writer thread
        case 1:
          writer.sendFrame(writer.frame(), fillFrame(writer.frame(), i, true, 20000 + i));
          break;
        case 2:  // a small frame read from the TUN: inline when the writer is idle
          writer.sendFrame(writer.frame(), fillFrame(writer.frame(), i, false, 80));
          break;
        case 3:  // a packet of our own
          std::memcpy(writer.packet(), &i, sizeof i);
          writer.send(60);
          break;
      }
      if (i % 7 == 0) writer.flush();  // the end of a burst of reads
    }
  }
  ::shutdown(pair.tun, SHUT_WR);
  reader.join();
  ASSERT_EQ(got.size(), kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(got[i].seq, i);
    size_t want = i % 4 < 2 ? 20000 + i : i % 4 == 2 ? 80 : stack::kVnetHeaderLen + 60;
    EXPECT_EQ(got[i].len, want) << i;
    EXPECT_EQ(got[i].gsoType, i % 4 < 2 ? stack::kGsoTcp4 : stack::kGsoNone) << i;
  }
}

// Sparse traffic never waits for the writer thread: what the loop gives an
// idle writer is in the socket when the call (or the burst's flush) returns.
TEST(TunWriter, SparseTrafficIsWrittenInlineByTheLoop) {
  Pair pair;
  auto w = TunWriter::start(pair.tun);
  ASSERT_TRUE(w) << w.error().message;
  TunWriter& writer = **w;
  std::vector<uint8_t> buf(TunWriter::kFrameRoom);
  writer.sendFrame(writer.frame(), fillFrame(writer.frame(), 7, false, 100));
  EXPECT_EQ(::recv(pair.ours, buf.data(), buf.size(), MSG_DONTWAIT), 100);
  uint32_t seq = 8;
  std::memcpy(writer.packet(), &seq, sizeof seq);
  writer.send(40);
  EXPECT_EQ(::recv(pair.ours, buf.data(), buf.size(), MSG_DONTWAIT), ssize_t(stack::kVnetHeaderLen + 40));
  EXPECT_EQ(buf[0], 0);  // an empty header
  // A lone super-packet waits for the end of its burst, then goes inline.
  writer.sendFrame(writer.frame(), fillFrame(writer.frame(), 9, true, 40000));
  EXPECT_EQ(::recv(pair.ours, buf.data(), buf.size(), MSG_DONTWAIT), -1);
  writer.flush();
  EXPECT_EQ(::recv(pair.ours, buf.data(), buf.size(), MSG_DONTWAIT), 40000);
}

int threads() { return tvpn::testing::countEntries("/proc/self/task"); }

TEST(TunWriter, CloseWritesWhatIsQueuedAndEndsItsThread) {
  int before = threads();
  Pair pair;
  std::vector<Received> got;
  std::thread reader([&] { got = readAll(pair.ours, 10); });
  {
    auto w = TunWriter::start(pair.tun);
    ASSERT_TRUE(w) << w.error().message;
    for (uint32_t i = 0; i < 20; ++i) (*w)->sendFrame((*w)->frame(), fillFrame((*w)->frame(), i, true, 30000));
  }
  ::shutdown(pair.tun, SHUT_WR);
  reader.join();
  EXPECT_EQ(got.size(), 20u);
  // A joined thread leaves /proc a moment after the join returns.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads() != before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace tvpn::proxy
