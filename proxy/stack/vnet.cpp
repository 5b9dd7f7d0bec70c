#include "proxy/stack/vnet.h"

#include <cstring>

#include "proxy/stack/checksum.h"

namespace tvpn::proxy::stack {

bool parseVnet(const uint8_t* p, size_t len, Vnet& out) {
  if (len < kVnetHeaderLen) return false;
  VnetWire h;
  std::memcpy(&h, p, sizeof h);
  out.flags = h.flags;
  out.gsoEcn = h.gsoType & kGsoEcn;
  out.gsoType = h.gsoType & ~kGsoEcn;
  out.hdrLen = h.hdrLen;
  out.gsoSize = h.gsoSize;
  out.csumStart = h.csumStart;
  out.csumOffset = h.csumOffset;
  if (out.flags & ~(kVnetNeedsCsum | kVnetDataValid)) return false;
  switch (out.gsoType) {
    case kGsoNone:
      return true;
    case kGsoTcp4:
    case kGsoTcp6:
      return out.gsoSize > 0;
    default:
      return false;
  }
}

void writeVnet(const Vnet& v, uint8_t* p) {
  VnetWire h{v.flags, uint8_t(v.gsoType | (v.gsoEcn ? kGsoEcn : 0)), v.hdrLen, v.gsoSize, v.csumStart, v.csumOffset};
  std::memcpy(p, &h, sizeof h);
}

bool vnetFitsPacket(const Vnet& v, const Packet& p) {
  if (v.needsChecksum()) {
    if (p.proto != kTcp && p.proto != kUdp) return false;
    if (v.csumStart != p.l4 || v.csumOffset != p.checksumOffset()) return false;
  }
  if (!v.isGso()) return true;
  uint8_t want = p.version == 4 ? kGsoTcp4 : kGsoTcp6;
  return p.proto == kTcp && v.gsoType == want && v.needsChecksum();
}

void completeChecksum(Packet& p, Vnet& v) {
  if (!v.needsChecksum()) return;
  uint8_t* field = p.l4Data() + p.checksumOffset();
  uint16_t partialSum = load16(field);
  store16(field, 0);
  uint16_t c = uint16_t(~fold(sumBytes(p.l4Data(), p.l4Len(), partialSum)));
  if (p.proto == kUdp && c == 0) c = 0xffff;
  store16(field, c);
  v.flags &= ~kVnetNeedsCsum;
}

GsoSegmenter::GsoSegmenter(const Packet& p, const Vnet& v)
    : p_(p), headerLen_(p.payloadOffset()), mss_(v.isGso() ? v.gsoSize : p.payloadLen()) {
  if (mss_ == 0) mss_ = 1;
}

size_t GsoSegmenter::next(uint8_t* out, size_t cap) {
  size_t payload = p_.payloadLen();
  if (offset_ >= payload && !(payload == 0 && index_ == 0)) return 0;
  size_t n = payload - offset_ < mss_ ? payload - offset_ : mss_;
  size_t total = headerLen_ + n;
  if (total > cap || total > 0xffff) return 0;
  std::memcpy(out, p_.data, headerLen_);
  std::memcpy(out + headerLen_, p_.data + p_.payloadOffset() + offset_, n);
  bool last = offset_ + n >= payload;
  uint8_t* t = out + p_.l4;
  store32(t + 4, p_.seq + uint32_t(offset_));
  uint8_t flags = p_.flags;
  if (!last) flags &= ~(kFin | kPsh);
  if (index_ > 0) flags &= ~kCwr;
  t[13] = flags;
  size_t l4len = total - p_.l4;
  if (p_.version == 4) {
    store16(out + 2, uint16_t(total));
    store16(out + 4, uint16_t(load16(p_.data + 4) + index_));
    store16(out + 10, 0);
    store16(out + 10, uint16_t(~fold(sumBytes(out, p_.l4))));
  } else {
    store16(out + 4, uint16_t(total - 40));
  }
  store16(t + 16, 0);
  uint32_t s = pseudoSum(out + (p_.version == 4 ? 12 : 8), out + (p_.version == 4 ? 16 : 24), p_.version == 4 ? 4 : 16,
                         kTcp, uint32_t(l4len));
  store16(t + 16, uint16_t(~fold(sumBytes(t, l4len, s))));
  offset_ += n;
  ++index_;
  return total;
}

}  // namespace tvpn::proxy::stack
