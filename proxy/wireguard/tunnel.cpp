#include "proxy/wireguard/tunnel.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace tvpn::wireguard {
namespace {

// Large enough that a burst at line rate waits in the kernel rather than
// being dropped; root may exceed the system maximum.
constexpr int kSocketBuffer = 8 << 20;

void enlargeBuffers(int fd) {
  for (auto [force, plain] : {std::pair{SO_RCVBUFFORCE, SO_RCVBUF}, std::pair{SO_SNDBUFFORCE, SO_SNDBUF}}) {
    if (setsockopt(fd, SOL_SOCKET, force, &kSocketBuffer, sizeof kSocketBuffer) != 0)
      setsockopt(fd, SOL_SOCKET, plain, &kSocketBuffer, sizeof kSocketBuffer);
  }
}

// The protocol's deadlines are seconds apart; checking at least this often
// keeps them within a quarter second without re-arming per packet.
constexpr auto kMaxTick = std::chrono::milliseconds(250);

}  // namespace

Tunnel::Tunnel(proxy::Loop& loop, Timings timings)
    : loop_(loop), device_(timings), plain_(kSlotSize), inSlots_(kBatch * kSlotSize), outSlots_(kBatch * kSlotSize) {
  for (size_t i = 0; i < kBatch; ++i) {
    inIov_[i] = {inSlots_.data() + i * kSlotSize, kSlotSize};
    inMsgs_[i].msg_hdr.msg_iov = &inIov_[i];
    inMsgs_[i].msg_hdr.msg_iovlen = 1;
    outMsgs_[i].msg_hdr.msg_iov = &outIov_[i];
    outMsgs_[i].msg_hdr.msg_iovlen = 1;
  }
}

Tunnel::~Tunnel() = default;

Status Tunnel::addSocket(int family, proxy::Fd fd) {
  enlargeBuffers(fd.get());
  auto s = std::make_unique<Socket>();
  s->family = family;
  s->fd = std::move(fd);
  Socket* raw = s.get();
  auto w = loop_.watch(raw->fd.get(), EPOLLIN, [this, raw](uint32_t) { receive(*raw); });
  if (!w) return w.error();
  s->watch = std::move(*w);
  sockets_.push_back(std::move(s));
  armTimer();
  return {};
}

const Tunnel::Socket* Tunnel::socketFor(int family) const {
  for (const auto& s : sockets_)
    if (s->family == family) return s.get();
  return nullptr;
}

void Tunnel::kick() {
  for (const auto& p : device_.peers()) p->wantInitiation = true;
  pollDevice();
  flush();
}

void Tunnel::queue(const Output& o) {
  if (o.kind != Output::Kind::Network) return;
  outTo_[outCount_] = *o.to;
  outIov_[outCount_].iov_len = o.data.size();
  ++outCount_;
  if (outCount_ == kBatch) flush();
}

void Tunnel::send(Bytes packet) {
  std::span<uint8_t> slot(outSlots_.data() + outCount_ * kSlotSize, kSlotSize);
  outIov_[outCount_].iov_base = slot.data();
  queue(device_.encapsulate(packet, slot, loop_.now()));
}

void Tunnel::pollDevice() {
  for (;;) {
    std::span<uint8_t> slot(outSlots_.data() + outCount_ * kSlotSize, kSlotSize);
    outIov_[outCount_].iov_base = slot.data();
    Output o = device_.poll(slot, loop_.now());
    if (o.kind == Output::Kind::Done) break;
    queue(o);
  }
}

// One sendmmsg per run of messages of the same family, in order.
void Tunnel::flush() {
  size_t start = 0;
  while (start < outCount_) {
    int family = outTo_[start].addr.sa.sa_family;
    size_t end = start;
    while (end < outCount_ && outTo_[end].addr.sa.sa_family == family) {
      outMsgs_[end].msg_hdr.msg_name = &outTo_[end].addr;
      outMsgs_[end].msg_hdr.msg_namelen = outTo_[end].len;
      ++end;
    }
    const Socket* s = socketFor(family);
    size_t sent = start;
    while (s && sent < end) {
      int n = sendmmsg(s->fd.get(), &outMsgs_[sent], static_cast<unsigned>(end - sent), MSG_DONTWAIT);
      if (n <= 0) break;  // a full buffer or a dead route: the protocol retransmits
      sent += static_cast<size_t>(n);
    }
    start = end;
  }
  outCount_ = 0;
  armTimer();
}

void Tunnel::receive(Socket& s) {
  for (int rounds = 0; rounds < 8; ++rounds) {  // then let the loop serve others
    for (size_t i = 0; i < kBatch; ++i) {
      inMsgs_[i].msg_hdr.msg_name = &inFrom_[i].addr;
      inMsgs_[i].msg_hdr.msg_namelen = sizeof inFrom_[i].addr;
    }
    int n = recvmmsg(s.fd.get(), inMsgs_.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n <= 0) break;
    Time now = loop_.now();
    for (int i = 0; i < n; ++i) {
      inFrom_[i].len = inMsgs_[i].msg_hdr.msg_namelen;
      if (inMsgs_[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
      Bytes datagram(inSlots_.data() + size_t(i) * kSlotSize, inMsgs_[i].msg_len);
      Output o = device_.decapsulate(inFrom_[i], datagram, plain_, now);
      if (o.kind == Output::Kind::Tunnel && onPacket_) {
        onPacket_(std::span<uint8_t>(plain_.data(), o.data.size()));
      } else if (o.kind == Output::Kind::Network) {  // a handshake answer: rare, copied
        uint8_t* slot = outSlots_.data() + outCount_ * kSlotSize;
        std::memcpy(slot, o.data.data(), o.data.size());
        outIov_[outCount_].iov_base = slot;
        queue(o);
      }
    }
    pollDevice();
    flush();
    if (static_cast<size_t>(n) < kBatch) break;
  }
}

void Tunnel::armTimer() {
  Time now = loop_.now();
  Time due = std::min(device_.nextDeadline(), now + kMaxTick);
  if (timer_.pending() && timerDue_ <= due) return;
  timerDue_ = due;
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1);
  timer_ = loop_.after(std::max(delay, std::chrono::milliseconds(1)), [this] {
    timerDue_ = Time::max();
    pollDevice();
    flush();  // re-arms
  });
}

}  // namespace tvpn::wireguard
