#include "proxy/inbound/tun_writer.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "common/format.h"

namespace tvpn::proxy {
namespace {

// How long a thread looks for work before it sleeps: longer than the gap
// between two super-packets of one bulk flow.
constexpr auto kSpin = std::chrono::microseconds(250);

// A frame the kernel should cut into segments: the big ones of bulk traffic.
bool isSuperPacket(const uint8_t* frame) {
  stack::VnetWire h;
  std::memcpy(&h, frame, sizeof h);
  return (h.gsoType & ~stack::kGsoEcn) != stack::kGsoNone;
}

}  // namespace

Result<std::unique_ptr<TunWriter>> TunWriter::start(int fd) {
  std::unique_ptr<TunWriter> w(new TunWriter(fd));
  try {
    w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return errorf("tun writer: %s", e.what());
  }
  pthread_setname_np(w->thread_.native_handle(), "tvpn-tunw");
  return w;
}

TunWriter::TunWriter(int fd) : fd_(fd), memory_(new uint8_t[kBuffers * kStride]) {
  free_.reserve(kBuffers);
  for (uint32_t i = kBuffers - 1; i > built_; --i) free_.push_back(i);
}

TunWriter::~TunWriter() {
  if (!thread_.joinable()) return;
  flush();
  stopping_.store(true);
  ring(writerBell_);
  thread_.join();
}

void TunWriter::sendFrame(const uint8_t* frame, size_t len) {
  if (len == 0 || len > kFrameRoom) return;
  uint8_t* own = buffer(current_);
  if (frame != own) std::memmove(own, frame, len);
  queueHeld();
  if (writerIdle()) {
    if (!isSuperPacket(own)) return writeNow(current_, len);
    held_ = current_;
    heldLen_ = len;
  } else {
    enqueue(current_, len);
  }
  current_ = takeFree();
}

void TunWriter::send(size_t len) {
  if (len == 0) return;
  std::memset(buffer(built_), 0, stack::kVnetHeaderLen);
  len += stack::kVnetHeaderLen;
  queueHeld();
  if (writerIdle()) return writeNow(built_, len);
  enqueue(built_, len);
  built_ = takeFree();
}

void TunWriter::flush() {
  if (heldLen_ == 0) return;
  if (writerIdle()) {
    writeNow(held_, heldLen_);
    free_.push_back(held_);
  } else {
    enqueue(held_, heldLen_);
  }
  heldLen_ = 0;
}

void TunWriter::queueHeld() {
  if (heldLen_ == 0) return;
  enqueue(held_, heldLen_);
  heldLen_ = 0;
}

void TunWriter::enqueue(uint32_t i, size_t len) {
  queue_[queued_ % kBuffers] = {i, uint32_t(len)};
  published_.store(++queued_);
  if (writerBell_.sleeping.load()) ring(writerBell_);
}

uint32_t TunWriter::takeFree() {
  if (free_.empty()) reclaim();
  while (free_.empty()) {
    // Every other buffer is queued: the writer's next write frees one.
    waitUntil(loopBell_, [this] { return written_.load() != reclaimed_; });
    reclaim();
  }
  uint32_t i = free_.back();
  free_.pop_back();
  return i;
}

void TunWriter::reclaim() {
  uint32_t written = written_.load(std::memory_order_acquire);
  for (; reclaimed_ != written; ++reclaimed_) free_.push_back(queue_[reclaimed_ % kBuffers].buffer);
}

void TunWriter::writeNow(uint32_t i, size_t len) {
  (void)!::write(fd_, buffer(i), len);  // a full queue drops the packet, as a link would
}

void TunWriter::run() {
  uint32_t done = 0;
  for (;;) {
    waitUntil(writerBell_, [this, done] { return published_.load() != done || stopping_.load(); });
    uint32_t upTo = published_.load(std::memory_order_acquire);
    if (done == upTo) return;  // stopping, and everything queued is written
    for (; done != upTo; ++done) {
      const Queued& q = queue_[done % kBuffers];
      writeNow(q.buffer, q.len);
      written_.store(done + 1);
      if (loopBell_.sleeping.load()) ring(loopBell_);
    }
  }
}

// After the spin, the sleeper announces itself before it looks at the
// condition a last time, and the waker makes the condition true before it
// looks for a sleeper (all sequentially consistent): one of them sees the
// other. The futex compares the ring count, so a ring between that last
// look and the sleep is not lost.
template <class Ready>
void TunWriter::waitUntil(Bell& bell, Ready ready) {
  auto until = std::chrono::steady_clock::now() + kSpin;
  while (!ready()) {
    if (std::chrono::steady_clock::now() < until) continue;
    uint32_t seen = bell.rings.load();
    bell.sleeping.store(true);
    if (!ready()) syscall(SYS_futex, &bell.rings, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    bell.sleeping.store(false);
  }
}

void TunWriter::ring(Bell& bell) {
  bell.rings.fetch_add(1);
  syscall(SYS_futex, &bell.rings, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace tvpn::proxy
