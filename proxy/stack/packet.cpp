// Packet parsing: the first code every byte from the TUN meets. Allocates
// nothing; every length is checked before it is trusted.
#include "proxy/stack/packet.h"

#include "proxy/stack/checksum.h"

namespace tvpn::proxy::stack {
namespace {

constexpr int kMaxExtensionHeaders = 8;

Parse parseIpv4(Packet& p, size_t len) {
  if (len < 20) return Parse::Truncated;
  const uint8_t* h = p.data;
  size_t ihl = size_t(h[0] & 0x0f) * 4;
  size_t total = load16(h + 2);
  if (ihl < 20 || total < ihl) return Parse::BadHeader;
  if (ihl > len || total > len) return Parse::Truncated;
  p.len = total;
  uint16_t frag = load16(h + 6);
  if ((frag & 0x2000) || (frag & 0x1fff)) return Parse::Fragment;
  p.proto = h[9];
  p.l4 = uint16_t(ihl);
  p.src = IpAddr::v4(h + 12);
  p.dst = IpAddr::v4(h + 16);
  return Parse::Ok;
}

Parse parseIpv6(Packet& p, size_t len) {
  if (len < 40) return Parse::Truncated;
  const uint8_t* h = p.data;
  size_t total = 40 + size_t(load16(h + 4));
  if (total > len) return Parse::Truncated;  // jumbograms (length 0) end up here too when bigger
  p.len = total;
  p.src = IpAddr::v6(h + 8);
  p.dst = IpAddr::v6(h + 24);
  uint8_t next = h[6];
  size_t off = 40;
  for (int i = 0; i < kMaxExtensionHeaders; ++i) {
    switch (next) {
      case 0:     // hop-by-hop options
      case 60:    // destination options
      case 43: {  // routing: only when no segments are left is dst final
        if (off + 8 > total) return Parse::Truncated;
        size_t n = (size_t(h[off + 1]) + 1) * 8;
        if (off + n > total) return Parse::Truncated;
        if (next == 43 && h[off + 3] != 0) return Parse::Unsupported;
        next = h[off];
        off += n;
        continue;
      }
      case 44:  // fragment
        if (off + 8 > total) return Parse::Truncated;
        return Parse::Fragment;
      case 51: {  // authentication header
        if (off + 8 > total) return Parse::Truncated;
        size_t n = (size_t(h[off + 1]) + 2) * 4;
        if (off + n > total) return Parse::Truncated;
        next = h[off];
        off += n;
        continue;
      }
      case 50:  // ESP: the rest is opaque
      case 59:  // no next header
        return Parse::Unsupported;
      default:
        p.proto = next;
        p.l4 = uint16_t(off);
        return Parse::Ok;
    }
  }
  return Parse::Unsupported;
}

Parse parseTransport(Packet& p) {
  const uint8_t* t = p.data + p.l4;
  size_t n = p.len - p.l4;
  switch (p.proto) {
    case kTcp: {
      if (n < 20) return Parse::Truncated;
      size_t doff = size_t(t[12] >> 4) * 4;
      if (doff < 20) return Parse::BadHeader;
      if (doff > n) return Parse::Truncated;
      p.sport = load16(t);
      p.dport = load16(t + 2);
      p.seq = load32(t + 4);
      p.ack = load32(t + 8);
      p.flags = t[13];
      p.window = load16(t + 14);
      p.tcpHeaderLen = uint16_t(doff);
      return Parse::Ok;
    }
    case kUdp: {
      if (n < 8) return Parse::Truncated;
      size_t ulen = load16(t + 4);
      if (ulen < 8) return Parse::BadHeader;
      if (ulen > n) return Parse::Truncated;
      p.len = p.l4 + ulen;
      p.sport = load16(t);
      p.dport = load16(t + 2);
      return Parse::Ok;
    }
    case kIcmp:
    case kIcmp6:
      if ((p.proto == kIcmp) != (p.version == 4)) return Parse::Unsupported;
      if (n < 8) return Parse::Truncated;
      p.icmpType = t[0];
      p.icmpCode = t[1];
      return Parse::Ok;
    default:
      return Parse::Unsupported;
  }
}

}  // namespace

Parse parsePacket(uint8_t* data, size_t len, Packet& out) {
  out = Packet{};
  out.data = data;
  if (len < 1) return Parse::Truncated;
  out.version = data[0] >> 4;
  Parse r = out.version == 4 ? parseIpv4(out, len) : out.version == 6 ? parseIpv6(out, len) : Parse::BadHeader;
  if (r != Parse::Ok) return r;
  return parseTransport(out);
}

}  // namespace tvpn::proxy::stack
