#pragma once
// Puts packets into the TUN, each behind a virtio-net header: on the loop
// thread, or on a writer thread of its own while traffic is heavy.
//
// Why a thread: a write into the TUN copies the packet into the kernel and
// runs the kernel's receive of it (our listener's TCP for a client's data,
// the client's TCP for our listener's ACKs) on the writing thread. For bulk
// traffic that is the largest share of the loop's work; on the writer it
// runs beside the loop's reads, NAT and splices.
//
// The contract:
// - Everything public is called from the loop thread only. The writer
//   thread touches nothing but the queued frames and the counters below.
// - Order: frames are written in the order they were given. The loop writes
//   inline only when the writer has nothing queued or in hand (the writer
//   advances `written_` after its write returned), so a frame never
//   overtakes an earlier one.
// - The writer only takes over while a backlog exists: a super-packet of a
//   burst is held until the loop knows whether another frame follows it
//   (the next sendFrame() or send() of the same burst) or not (flush());
//   then it is queued, or written inline by an idle writer's loop. Sparse
//   traffic, and bulk traffic the loop keeps up with, never wake the
//   writer and pay no hand-off.
// - Memory: a fixed pool of frame buffers, taken at start; nothing is
//   allocated or copied per packet. A frame read into frame() is queued by
//   handing its buffer over; the loop reads the next one into a free
//   buffer. When none is free the loop waits for the writer's next write
//   (one write, bounded), which is also the back-pressure on the TUN.
// - Wake-ups: the writer sleeps on a futex when the queue stayed empty for
//   a short spin, and the loop rings it only then; likewise the loop when
//   it waits for a buffer. The spin matters: in the virtual machines we
//   measured on, a wake-up across cores costs more than the write it hands
//   over, and bulk traffic brings the next frame within microseconds.
// - The destructor lets the writer finish what is queued and joins it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/result.h"
#include "proxy/stack/vnet.h"

namespace tvpn::proxy {

class TunWriter {
 public:
  static constexpr size_t kFrameRoom = stack::kVnetHeaderLen + 65536;

  // fd: the TUN, non-blocking; it stays the caller's and must outlive this.
  static Result<std::unique_ptr<TunWriter>> start(int fd);
  ~TunWriter();
  TunWriter(const TunWriter&) = delete;
  TunWriter& operator=(const TunWriter&) = delete;

  // Where to read the next frame (header and packet) from the TUN:
  // kFrameRoom bytes, valid until the next sendFrame() or send().
  uint8_t* frame() { return buffer(current_); }
  // Writes a frame read from the TUN (rewritten in place or not) back.
  void sendFrame(const uint8_t* frame, size_t len);
  // The end of a burst of reads: a frame still held is written now.
  void flush();

  // Where to build a packet of our own, and how much room there is.
  uint8_t* packet() { return buffer(built_) + stack::kVnetHeaderLen; }
  size_t room() const { return kFrameRoom - stack::kVnetHeaderLen; }
  // Writes the `len` bytes built at packet(), with an empty header: they
  // carry finished checksums. A full queue drops the packet, as a link would.
  void send(size_t len);

 private:
  struct Queued {
    uint32_t buffer;
    uint32_t len;
  };
  // A futex the other thread rings only while this one sleeps on it.
  struct Bell {
    std::atomic<uint32_t> rings{0};
    std::atomic<bool> sleeping{false};
  };

  explicit TunWriter(int fd);
  uint8_t* buffer(uint32_t i) { return memory_.get() + size_t(i) * kStride; }
  bool writerIdle() const { return queued_ == written_.load(std::memory_order_acquire); }
  // Hands buffer `i` holding `len` bytes to the writer.
  void enqueue(uint32_t i, size_t len);
  // The held frame has a successor in its burst: the writer takes it.
  void queueHeld();
  uint32_t takeFree();
  void reclaim();
  void writeNow(uint32_t i, size_t len);
  void run();
  template <class Ready>
  static void waitUntil(Bell& bell, Ready ready);
  static void ring(Bell& bell);

  static constexpr uint32_t kBuffers = 32;  // a power of two: the queue's positions wrap
  static constexpr size_t kStride = (kFrameRoom + 4095) / 4096 * 4096;

  int fd_;
  std::unique_ptr<uint8_t[]> memory_;  // kBuffers frames, touched only as they are used
  Queued queue_[kBuffers];
  // Loop side.
  uint32_t current_ = 0, built_ = 1;
  uint32_t held_ = 0;
  size_t heldLen_ = 0;  // 0: no frame held
  std::vector<uint32_t> free_;
  uint32_t queued_ = 0;     // positions given to the writer
  uint32_t reclaimed_ = 0;  // positions whose buffers are free again
  // Shared.
  std::atomic<uint32_t> published_{0};  // = queued_, for the writer
  std::atomic<uint32_t> written_{0};
  std::atomic<bool> stopping_{false};
  Bell writerBell_, loopBell_;
  std::thread thread_;
};

}  // namespace tvpn::proxy
