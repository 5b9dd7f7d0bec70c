#pragma once
// What the parts of the TUN inbound share: the writer that puts packets into
// the TUN (each behind a virtio-net header) and the conversion between the
// packet path's addresses and the engine's. Loop thread only.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "proxy/core/destination.h"
#include "proxy/loop/loop.h"
#include "proxy/stack/ip.h"
#include "proxy/stack/vnet.h"

namespace tvpn::proxy {

class TunWriter {
 public:
  explicit TunWriter(int fd) : fd_(fd), buf_(stack::kVnetHeaderLen + 65536, 0) {}

  // Where to build a packet of our own, and how much room there is.
  uint8_t* packet() { return buf_.data() + stack::kVnetHeaderLen; }
  size_t room() const { return buf_.size() - stack::kVnetHeaderLen; }
  // Writes the `len` bytes built at packet(), with an empty header: they
  // carry finished checksums. A full queue drops the packet, as a link would.
  void send(size_t len) {
    if (len == 0) return;
    std::memset(buf_.data(), 0, stack::kVnetHeaderLen);
    (void)!::write(fd_, buf_.data(), stack::kVnetHeaderLen + len);
  }
  // Writes a frame read from the TUN (header and packet) back.
  void sendFrame(const uint8_t* frame, size_t len) { (void)!::write(fd_, frame, len); }

 private:
  int fd_;
  std::vector<uint8_t> buf_;
};

// The packet path's clock: milliseconds of the loop's steady clock.
inline uint64_t nowMs(Loop& loop) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now().time_since_epoch()).count());
}

inline IpAddress toIpAddress(const stack::IpAddr& a) {
  IpAddress out;
  out.family = a.family == 4 ? AF_INET : AF_INET6;
  std::memcpy(out.bytes.data(), a.bytes, a.size());
  return out;
}

inline stack::IpAddr toStackAddr(const IpAddress& a) {
  return a.family == AF_INET ? stack::IpAddr::v4(a.bytes.data()) : stack::IpAddr::v6(a.bytes.data());
}

inline Destination destinationOf(const stack::IpAddr& ip, uint16_t port) {
  Destination d;
  d.ip = toIpAddress(ip);
  d.port = port;
  return d;
}

}  // namespace tvpn::proxy
