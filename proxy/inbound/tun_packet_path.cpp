#include "proxy/inbound/tun_packet_path.h"

#include <sys/uio.h>

#include <algorithm>

#include "proxy/routing/router.h"

namespace tvpn::proxy {

TunPacketPaths::TunPacketPaths(Runtime& runtime, int fd, const TunAddresses& addresses)
    : runtime_(runtime), fd_(fd), addresses_(addresses), segment_(65536) {}

TunPacketPaths::~TunPacketPaths() {
  for (const Attached& a : attached_)
    if (a.ok) a.path->detach();
}

PacketPath* TunPacketPaths::pathFor(const stack::Packet& p) {
  if (p.dst == addresses_.peer4 || p.dst == addresses_.peer6) return nullptr;
  if (!(p.dst == lastDestination_)) {
    lastPath_ = attached(runtime_.router->route(destinationOf(p.dst, p.dport)).packets());
    lastDestination_ = p.dst;
  }
  return lastPath_;
}

PacketPath* TunPacketPaths::attached(PacketPath* path) {
  if (!path) return nullptr;
  auto it = std::find_if(attached_.begin(), attached_.end(), [path](const Attached& a) { return a.path == path; });
  if (it == attached_.end()) {
    Status s = path->attach(*this, addresses_.tun4, addresses_.tun6);
    if (!s) runtime_.log("tun: " + s.error().message);
    it = attached_.insert(attached_.end(), {path, bool(s)});
  }
  return it->ok ? path : nullptr;
}

bool TunPacketPaths::take(stack::Packet& p, stack::Vnet& v) {
  PacketPath* path = pathFor(p);
  if (!path) return false;
  if (v.isGso()) {
    stack::GsoSegmenter segments(p, v);
    while (size_t n = segments.next(segment_.data(), segment_.size())) path->send({segment_.data(), n});
  } else {
    stack::completeChecksum(p, v);
    path->send({p.data, p.len});
  }
  if (std::find(pending_.begin(), pending_.end(), path) == pending_.end()) pending_.push_back(path);
  return true;
}

void TunPacketPaths::flush() {
  for (PacketPath* path : pending_) path->flush();
  pending_.clear();
}

void TunPacketPaths::write(std::span<uint8_t> packet) {
  uint8_t header[stack::kVnetHeaderLen] = {};
  iovec iov[2] = {{header, sizeof header}, {packet.data(), packet.size()}};
  (void)!::writev(fd_, iov, 2);  // a full queue drops the packet, as a link would
}

}  // namespace tvpn::proxy
