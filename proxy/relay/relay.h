#pragma once
// Moves bytes between two streams until both directions have ended.
//
// - Back-pressure: a side is read only while its direction has room (one
//   pipe, or one buffer: 64 KiB for user-space streams, 16 KiB between
//   kernel sockets and only while it holds bytes), so a slow reader slows
//   the writer down instead of filling memory, and an idle connection
//   between kernel sockets keeps no buffer at all.
// - Half-close: the end of one direction is passed on as shutdownWrite() on
//   the other side once everything before it was written; the other
//   direction goes on until it ends too.
// - When both streams are kernel sockets, a direction that carries bulk
//   (a read filled its small first buffer) moves on socket -> pipe ->
//   socket with splice() and never enters user space again. Short
//   exchanges (a request, its answer) are copied and need no pipes. A
//   stream in user space that turns into its kernel socket later (a layer
//   that stepped aside) is taken as one from then on.
// - Coalescing: a direction between user-space copies that found little to
//   read at a wake-up (less than a quarter of its buffer) rests from
//   reading for a moment, so that the next read takes several of the
//   sender's segments at once. Reading every small segment as it arrives
//   makes the kernel acknowledge each one, and the sender then spends its
//   time on acknowledgements instead of data (measured on TLS routes: a
//   third more throughput at 0.6 of the CPU per byte). Only bytes after
//   the first are delayed, by the rest at most.
// - A relay with no traffic in either direction for `idle` is closed.
// - Between kernel sockets a relay may be told to move on bulk: where a
//   direction would start splicing, the relay instead hands its two sockets
//   and the bytes it read but did not write to the owner's callback and is
//   spent (it calls nothing after that, `done` neither). Sockets keep their
//   end of stream, so a new relay over them takes up where this one was.
//
// Threads: loop thread only. The owner keeps the relay alive until `done`
// is called (once, when it ended or failed) and may destroy it from there.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proxy/core/stream.h"
#include "proxy/loop/loop.h"
#include "proxy/net/fd.h"

namespace tvpn::proxy {

class Relay {
 public:
  static constexpr std::chrono::seconds kIdleTimeout{300};

  // aToB / bToA: bytes already read from one side that the other gets first.
  Relay(Loop& loop, std::unique_ptr<Stream> a, std::unique_ptr<Stream> b, std::string aToB, std::string bToA,
        std::function<void()> done, std::chrono::milliseconds idle = kIdleTimeout);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Registers the streams and starts moving bytes.
  void start();

  struct Handover {
    Fd a, b;
    std::string aToB, bToA;
  };
  // Before start(), and only between kernel sockets: see above. The
  // callback may destroy the relay.
  void moveOnBulk(std::function<void(Handover)> move) { move_ = std::move(move); }

  uint64_t bytesAToB() const { return dirs_[0].moved; }
  uint64_t bytesBToA() const { return dirs_[1].moved; }

 private:
  struct Direction {
    Stream* from;
    Stream* to;
    std::vector<uint8_t> buf;  // head bytes, or every byte when not splicing
    size_t start = 0, end = 0;  // the unsent bytes are buf[start, end)
    bool kernel = false;     // both sides are kernel sockets: buf lives only while it holds bytes
    bool maySplice = false;  // not tried yet, and both sides are kernel sockets
    bool spliced = false;    // reads go to the pipe; buf only drains
    bool due = true;         // a side of this direction reported readiness
    Timer rest;              // pending while the direction rests from reading
    Fd pipeRead, pipeWrite;
    size_t inPipe = 0;
    bool eof = false;
    bool shut = false;
    uint64_t moved = 0;
    size_t pending() const { return end - start + inPipe; }
  };

  bool pump(Direction& d);  // false on a failure
  void rest(Direction& d);
  void adoptKernelSockets(Direction& d);
  bool hasRoom(const Direction& d) const;
  void startSplice(Direction& d);
  int readSome(Direction& d);
  int writeSome(Direction& d);
  void update();
  void finish();
  void moveAway();
  void onIdleTimer();

  Loop& loop_;
  std::unique_ptr<Stream> a_, b_;
  std::array<Direction, 2> dirs_;
  std::function<void()> done_;
  std::function<void(Handover)> move_;
  bool moveDue_ = false;  // a direction turned bulk: hand over after this pump
  std::chrono::milliseconds idle_;
  Loop::Clock::time_point lastActive_;
  Timer idleTimer_;
  bool failed_ = false;  // a stream said it broke: end after this pump
  bool pumping_ = false;
  bool again_ = false;
  bool finished_ = false;
};

}  // namespace tvpn::proxy
