#include "proxy/stack/build.h"

#include <cstring>

#include "proxy/stack/checksum.h"

namespace tvpn::proxy::stack {
namespace {

size_t ipHeaderLen(uint8_t family) { return family == 4 ? 20 : 40; }

// Writes the IP header for a payload of `l4len` bytes; returns its length.
size_t writeIp(const IpAddr& src, const IpAddr& dst, uint8_t proto, size_t l4len, uint8_t* out) {
  if (src.family == 4) {
    std::memset(out, 0, 20);
    out[0] = 0x45;
    store16(out + 2, uint16_t(20 + l4len));
    store16(out + 6, 0x4000);  // don't fragment
    out[8] = 64;
    out[9] = proto;
    std::memcpy(out + 12, src.bytes, 4);
    std::memcpy(out + 16, dst.bytes, 4);
    store16(out + 10, uint16_t(~fold(sumBytes(out, 20))));
    return 20;
  }
  std::memset(out, 0, 8);
  out[0] = 0x60;
  store16(out + 4, uint16_t(l4len));
  out[6] = proto;
  out[7] = 64;
  std::memcpy(out + 8, src.bytes, 16);
  std::memcpy(out + 24, dst.bytes, 16);
  return 40;
}

void finishTransport(const IpAddr& src, const IpAddr& dst, uint8_t proto, uint8_t* l4, size_t l4len,
                     size_t fieldOffset) {
  store16(l4 + fieldOffset, 0);
  uint32_t s = proto == kIcmp ? 0 : pseudoSum(src.bytes, dst.bytes, src.size(), proto, uint32_t(l4len));
  uint16_t c = uint16_t(~fold(sumBytes(l4, l4len, s)));
  if (proto == kUdp && c == 0) c = 0xffff;
  store16(l4 + fieldOffset, c);
}

bool fits(const FlowKey& k, size_t l4len, size_t cap) {
  return (k.src.family == 4 || k.src.family == 6) && k.dst.family == k.src.family &&
         ipHeaderLen(k.src.family) + l4len <= cap && l4len <= 0xffff - 40;
}

}  // namespace

size_t buildTcp(const TcpSegment& s, uint8_t* out, size_t cap) {
  if (s.optionsLen > 40 || s.optionsLen % 4) return 0;
  size_t l4len = 20 + s.optionsLen;
  if (!fits(s.key, l4len, cap)) return 0;
  size_t h = writeIp(s.key.src, s.key.dst, kTcp, l4len, out);
  uint8_t* t = out + h;
  std::memset(t, 0, 20);
  store16(t, s.key.sport);
  store16(t + 2, s.key.dport);
  store32(t + 4, s.seq);
  store32(t + 8, s.ack);
  t[12] = uint8_t((l4len / 4) << 4);
  t[13] = s.flags;
  store16(t + 14, s.window);
  if (s.optionsLen) std::memcpy(t + 20, s.options, s.optionsLen);
  finishTransport(s.key.src, s.key.dst, kTcp, t, l4len, 16);
  return h + l4len;
}

size_t buildResetFor(const Packet& p, uint8_t* out, size_t cap) {
  if (p.proto != kTcp || (p.flags & kRst)) return 0;
  TcpSegment r;
  r.key = {p.dst, p.src, p.dport, p.sport};
  if (p.flags & kAck) {
    r.seq = p.ack;
    r.flags = kRst;
  } else {
    r.ack = p.seq + uint32_t(p.payloadLen()) + ((p.flags & kSyn) ? 1 : 0) + ((p.flags & kFin) ? 1 : 0);
    r.flags = kRst | kAck;
  }
  return buildTcp(r, out, cap);
}

size_t buildUdp(const FlowKey& key, const uint8_t* payload, size_t n, uint8_t* out, size_t cap) {
  size_t l4len = 8 + n;
  if (!fits(key, l4len, cap)) return 0;
  size_t h = writeIp(key.src, key.dst, kUdp, l4len, out);
  uint8_t* u = out + h;
  store16(u, key.sport);
  store16(u + 2, key.dport);
  store16(u + 4, uint16_t(l4len));
  std::memmove(u + 8, payload, n);
  finishTransport(key.src, key.dst, kUdp, u, l4len, 6);
  return h + l4len;
}

namespace {

// An ICMP error about `p`, from its destination to its source; `word` is
// the message's second 32-bit word (unused, or the MTU).
size_t buildIcmpError(const Packet& p, uint8_t type, uint8_t code, uint32_t word, uint8_t* out, size_t cap) {
  if (!p.src.isUnicast() || !p.dst.isUnicast()) return 0;
  bool v4 = p.version == 4;
  if (p.proto == (v4 ? kIcmp : kIcmp6) && (v4 ? p.icmpType != 0 && p.icmpType != 8 : p.icmpType < 128)) {
    return 0;  // never answer an error with an error
  }
  // v4: 576-byte datagrams (RFC 1812); v6: the minimum MTU of 1280.
  size_t limit = v4 ? 576 : 1280;
  size_t quote = p.len;
  size_t room = limit - ipHeaderLen(p.src.family) - 8;
  if (quote > room) quote = room;
  FlowKey k{p.dst, p.src, 0, 0};
  size_t l4len = 8 + quote;
  if (!fits(k, l4len, cap)) return 0;
  uint8_t proto = v4 ? kIcmp : kIcmp6;
  size_t h = writeIp(k.src, k.dst, proto, l4len, out);
  uint8_t* m = out + h;
  m[0] = type;
  m[1] = code;
  store16(m + 2, 0);
  store32(m + 4, word);
  std::memmove(m + 8, p.data, quote);
  finishTransport(k.src, k.dst, proto, m, l4len, 2);
  return h + l4len;
}

}  // namespace

size_t buildUnreachable(const Packet& p, Unreachable kind, uint8_t* out, size_t cap) {
  bool v4 = p.version == 4;
  uint8_t code = kind == Unreachable::Port ? (v4 ? 3 : 4) : (v4 ? 1 : 3);
  return buildIcmpError(p, v4 ? 3 : 1, code, 0, out, cap);
}

size_t buildTooBig(const Packet& p, uint16_t mtu, uint8_t* out, size_t cap) {
  return p.version == 4 ? buildIcmpError(p, 3, 4, mtu, out, cap) : buildIcmpError(p, 2, 0, mtu, out, cap);
}

}  // namespace tvpn::proxy::stack
