#include "proxy/relay/relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tvpn::proxy {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Between kernel sockets: a read that fills this much means bulk, and the
// direction moves to splice.
constexpr size_t kFirstBufferSize = 16 * 1024;
constexpr size_t kPipeCapacity = 256 * 1024;
constexpr int kRoundsPerWakeup = 8;  // then let other connections run
// Copying: a read that emptied its source with less than this, and the
// direction rests.
constexpr size_t kSmallRead = kBufferSize / 4;
constexpr std::chrono::microseconds kRest{50};

// Trickle: a read emptied its source with little (the sender is slower
// than we are).
enum Step { Failed = -1, Idle = 0, Moved = 1, Trickle = 2 };

}  // namespace

Relay::Relay(Loop& loop, std::unique_ptr<Stream> a, std::unique_ptr<Stream> b, std::string aToB, std::string bToA,
             std::function<void()> done, std::chrono::milliseconds idle)
    : loop_(loop), a_(std::move(a)), b_(std::move(b)), done_(std::move(done)), idle_(idle) {
  dirs_[0].from = a_.get();
  dirs_[0].to = b_.get();
  dirs_[1].from = b_.get();
  dirs_[1].to = a_.get();
  bool kernel = a_->kernelSocket() >= 0 && b_->kernelSocket() >= 0;
  std::string* heads[2] = {&aToB, &bToA};
  for (int i = 0; i < 2; ++i) {
    auto& d = dirs_[i];
    d.kernel = d.maySplice = kernel;
    d.buf.assign(heads[i]->begin(), heads[i]->end());
    if (!kernel) d.buf.resize(std::max(kBufferSize, d.buf.size()));
    d.end = heads[i]->size();
  }
}

Relay::~Relay() {
  if (a_) a_->setReadyHandler(nullptr);
  if (b_) b_->setReadyHandler(nullptr);
}

void Relay::start() {
  // A stream's readiness makes due the direction it reads for and the one
  // it writes for; the other direction is not pumped for nothing.
  auto handlerFor = [this](Direction& reads, Direction& writes) {
    return [this, &reads, &writes](bool readable, bool writable, bool failed) {
      reads.due = reads.due || readable;
      writes.due = writes.due || writable;
      failed_ = failed_ || failed;
      update();
    };
  };
  a_->setReadyHandler(handlerFor(dirs_[0], dirs_[1]));
  b_->setReadyHandler(handlerFor(dirs_[1], dirs_[0]));
  lastActive_ = loop_.now();
  idleTimer_ = loop_.after(idle_, [this] { onIdleTimer(); });
  update();
}

void Relay::startSplice(Direction& d) {
  d.maySplice = false;
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;  // out of descriptors: keep copying
  d.pipeRead.reset(p[0]);
  d.pipeWrite.reset(p[1]);
  fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(kPipeCapacity));
  d.spliced = true;
}

bool Relay::hasRoom(const Direction& d) const {
  if (d.eof || d.rest.pending()) return false;
  if (d.spliced) return d.start == d.end && d.inPipe < kPipeCapacity;
  return d.start == d.end || d.end < d.buf.size();
}

int Relay::readSome(Direction& d) {
  if (!hasRoom(d)) return Idle;
  ssize_t n;
  if (d.spliced) {
    n = ::splice(d.from->kernelSocket(), nullptr, d.pipeWrite.get(), nullptr, kPipeCapacity - d.inPipe,
                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) n = -errno;
    if (n > 0) d.inPipe += static_cast<size_t>(n);
  } else {
    if (d.start == d.end) d.start = d.end = 0;
    if (d.kernel && d.buf.size() < kFirstBufferSize) d.buf.resize(kFirstBufferSize);
    size_t room = d.buf.size() - d.end;
    n = d.from->read(d.buf.data() + d.end, room);
    if (n > 0) d.end += static_cast<size_t>(n);
    if (n > 0 && static_cast<size_t>(n) < std::min(room, kSmallRead)) return Trickle;
    if (n > 0 && static_cast<size_t>(n) == room && d.maySplice) {
      if (move_) moveDue_ = true;
      else startSplice(d);
    }
  }
  if (n == 0) d.eof = true;
  if (n == -EAGAIN || n == -EINTR) return Idle;
  return n < 0 ? Failed : Moved;
}

int Relay::writeSome(Direction& d) {
  ssize_t n = 0;
  if (d.end > d.start) {
    n = d.to->write(d.buf.data() + d.start, d.end - d.start);
    if (n > 0) {
      d.start += static_cast<size_t>(n);
      if (d.start == d.end && d.kernel) {
        // Between kernel sockets nothing waits in user space: an idle
        // connection keeps no buffer, and once spliced the pipe carries all.
        std::vector<uint8_t>().swap(d.buf);
        d.start = d.end = 0;
      }
    }
  } else if (d.inPipe > 0) {
    n = ::splice(d.pipeRead.get(), nullptr, d.to->kernelSocket(), nullptr, d.inPipe,
                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) n = -errno;
    if (n > 0) d.inPipe -= static_cast<size_t>(n);
  } else {
    return Idle;
  }
  if (n > 0) {
    d.moved += static_cast<uint64_t>(n);
    return Moved;
  }
  return n == -EAGAIN || n == -EINTR || n == 0 ? Idle : Failed;
}

void Relay::rest(Direction& d) {
  d.rest = loop_.after(kRest, [this, &d] {
    d.rest.cancel();
    d.due = true;
    update();
  });
}

void Relay::adoptKernelSockets(Direction& d) {
  d.kernel = d.maySplice = true;
  if (d.start == d.end) std::vector<uint8_t>().swap(d.buf);  // the next read is the small first one
}

bool Relay::pump(Direction& d) {
  if (!d.kernel && d.from->kernelSocket() >= 0 && d.to->kernelSocket() >= 0) adoptKernelSockets(d);
  for (int round = 0; round < kRoundsPerWakeup; ++round) {
    int r = readSome(d);
    int w = writeSome(d);
    if (r == Failed || w == Failed) return false;
    if ((r == Idle && w == Idle) || moveDue_) break;
    lastActive_ = loop_.now();
    if (r == Trickle && !d.kernel) {
      rest(d);
      break;
    }
  }
  if (d.eof && d.pending() == 0 && !d.shut) {
    d.to->shutdownWrite();
    d.shut = true;
  }
  return true;
}

void Relay::update() {
  if (finished_) return;
  if (pumping_) {
    // A user-space stream reported readiness from inside our own call.
    again_ = true;
    return;
  }
  pumping_ = true;
  do {
    again_ = false;
    for (auto& d : dirs_) {
      if (!d.due || moveDue_) continue;
      d.due = false;
      if (!pump(d)) {
        pumping_ = false;
        return finish();
      }
    }
  } while (again_);
  pumping_ = false;
  if (failed_ || (dirs_[0].shut && dirs_[1].shut)) return finish();
  if (moveDue_) return moveAway();
  a_->setInterest(hasRoom(dirs_[0]), dirs_[1].pending() > 0);
  b_->setInterest(hasRoom(dirs_[1]), dirs_[0].pending() > 0);
}

void Relay::onIdleTimer() {
  auto quiet = loop_.now() - lastActive_;
  if (quiet >= idle_) return finish();
  idleTimer_ = loop_.after(std::chrono::duration_cast<std::chrono::milliseconds>(idle_ - quiet) +
                               std::chrono::milliseconds(1),
                           [this] { onIdleTimer(); });
}

void Relay::moveAway() {
  finished_ = true;
  idleTimer_.cancel();
  auto unsent = [](const Direction& d) { return std::string(d.buf.begin() + d.start, d.buf.begin() + d.end); };
  Handover h{a_->takeSocket(), b_->takeSocket(), unsent(dirs_[0]), unsent(dirs_[1])};
  auto move = std::move(move_);
  move(std::move(h));  // may destroy this
}

void Relay::finish() {
  if (finished_) return;
  finished_ = true;
  idleTimer_.cancel();
  a_->setInterest(false, false);
  b_->setInterest(false, false);
  auto done = std::move(done_);
  if (done) done();  // may destroy this
}

}  // namespace tvpn::proxy
