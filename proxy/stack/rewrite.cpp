#include "proxy/stack/rewrite.h"

#include <cstring>

#include "proxy/stack/checksum.h"

namespace tvpn::proxy::stack {

void rewriteEndpoints(Packet& p, const IpAddr& src, uint16_t sport, const IpAddr& dst, uint16_t dport, bool partial) {
  size_t n = p.src.size();
  uint32_t addr = delta(p.src.bytes, src.bytes, n) + delta(p.dst.bytes, dst.bytes, n);
  uint32_t ports = delta16(p.sport, sport) + delta16(p.dport, dport);
  if (p.version == 4) adjust(p.data + 10, addr, false);
  uint8_t* field = p.l4Data() + p.checksumOffset();
  bool noChecksum = p.proto == kUdp && p.version == 4 && load16(field) == 0;
  if (!noChecksum) {
    if (partial) {
      adjust(field, addr, true);
    } else {
      adjust(field, fold(addr) + fold(ports), false);
      if (p.proto == kUdp && load16(field) == 0) store16(field, 0xffff);
    }
  }
  std::memcpy(p.srcField(), src.bytes, n);
  std::memcpy(p.dstField(), dst.bytes, n);
  store16(p.l4Data(), sport);
  store16(p.l4Data() + 2, dport);
  p.src = src;
  p.dst = dst;
  p.sport = sport;
  p.dport = dport;
}

void rewriteAddress(Packet& p, bool source, const IpAddr& to) {
  IpAddr& old = source ? p.src : p.dst;
  size_t n = old.size();
  uint32_t d = delta(old.bytes, to.bytes, n);
  if (p.version == 4) adjust(p.data + 10, d, false);
  if (p.proto == kTcp || p.proto == kUdp || p.proto == kIcmp6) {
    uint8_t* field = p.l4Data() + p.checksumOffset();
    bool noChecksum = p.proto == kUdp && p.version == 4 && load16(field) == 0;
    if (!noChecksum) {
      adjust(field, d, false);
      if (p.proto == kUdp && load16(field) == 0) store16(field, 0xffff);
    }
  }
  std::memcpy(source ? p.srcField() : p.dstField(), to.bytes, n);
  old = to;
}

void rewriteQuotedSource(Packet& p, const IpAddr& from, const IpAddr& to) {
  bool v4 = p.version == 4;
  if (p.proto != (v4 ? kIcmp : kIcmp6)) return;
  bool error = v4 ? p.icmpType == 3 || p.icmpType == 11 || p.icmpType == 12 : p.icmpType >= 1 && p.icmpType <= 4;
  size_t header = v4 ? 20 : 40;
  if (!error || p.l4Len() < 8 + header) return;
  uint8_t* quoted = p.l4Data() + 8;
  uint8_t* src = quoted + (v4 ? 12 : 8);
  if (quoted[0] >> 4 != p.version || std::memcmp(src, from.bytes, from.size()) != 0) return;
  if (v4) adjust(quoted + 10, delta(src, to.bytes, 4), false);
  std::memcpy(src, to.bytes, to.size());
  // Errors are rare: sum the message anew.
  uint8_t* field = p.l4Data() + 2;
  store16(field, 0);
  uint32_t s = v4 ? 0 : pseudoSum(p.src.bytes, p.dst.bytes, 16, kIcmp6, uint32_t(p.l4Len()));
  store16(field, uint16_t(~fold(sumBytes(p.l4Data(), p.l4Len(), s))));
}

bool clampMss(Packet& p, uint16_t maxMss, bool partial) {
  if (p.proto != kTcp || !(p.flags & kSyn)) return false;
  uint8_t* t = p.l4Data();
  size_t end = p.tcpHeaderLen;
  for (size_t i = 20; i < end;) {
    uint8_t kind = t[i];
    if (kind == 0) break;
    if (kind == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= end) break;
    size_t olen = t[i + 1];
    if (olen < 2 || i + olen > end) break;
    if (kind == 2 && olen == 4) {
      uint16_t mss = load16(t + i + 2);
      if (mss <= maxMss) return false;
      // An option is not part of the pseudo-header: an offloaded checksum
      // picks the change up by itself. A value at an odd offset adds to the
      // sum byte-swapped (RFC 1071).
      if (!partial) {
        bool odd = (i + 2) & 1;  // relative to the summed segment
        auto put = [odd](uint16_t v) { return odd ? uint16_t(v << 8 | v >> 8) : v; };
        adjust(t + 16, delta16(put(mss), put(maxMss)), false);
      }
      store16(t + i + 2, maxMss);
      return true;
    }
    i += olen;
  }
  return false;
}

}  // namespace tvpn::proxy::stack
