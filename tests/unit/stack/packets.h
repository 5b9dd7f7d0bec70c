#pragma once
// Test fixtures: packets built field by field, and a slow reference check of
// every checksum in a packet (full recomputation, no shortcuts).
#include <cstdint>
#include <string>
#include <vector>

#include "proxy/stack/build.h"
#include "proxy/stack/checksum.h"
#include "proxy/stack/packet.h"

namespace tvpn::proxy::stack::testing {

using Bytes = std::vector<uint8_t>;

inline IpAddr ip(const char* text) { return parseIp(text); }

inline FlowKey key(const char* src, uint16_t sport, const char* dst, uint16_t dport) {
  return {ip(src), ip(dst), sport, dport};
}

inline Bytes tcpPacket(const FlowKey& k, uint8_t flags, uint32_t seq = 1000, uint32_t ack = 0,
                       const std::string& payload = "", Bytes options = {}) {
  TcpSegment s;
  s.key = k;
  s.seq = seq;
  s.ack = ack;
  s.flags = flags;
  s.window = 64240;
  s.options = options.data();
  s.optionsLen = options.size();
  Bytes out(100 + payload.size());
  size_t n = buildTcp(s, out.data(), out.size());
  out.resize(n);
  if (n == 0 || payload.empty()) return out;
  // Append the payload and fix lengths and checksums the slow way.
  out.insert(out.end(), payload.begin(), payload.end());
  bool v4 = k.src.family == 4;
  size_t l4 = v4 ? 20 : 40;
  if (v4) {
    store16(&out[2], uint16_t(out.size()));
    store16(&out[10], 0);
    store16(&out[10], uint16_t(~fold(sumBytes(out.data(), 20))));
  } else {
    store16(&out[4], uint16_t(out.size() - 40));
  }
  store16(&out[l4 + 16], 0);
  uint32_t ps = pseudoSum(k.src.bytes, k.dst.bytes, k.src.size(), kTcp, uint32_t(out.size() - l4));
  store16(&out[l4 + 16], uint16_t(~fold(sumBytes(&out[l4], out.size() - l4, ps))));
  return out;
}

inline Bytes udpPacket(const FlowKey& k, const std::string& payload) {
  Bytes out(100 + payload.size());
  out.resize(buildUdp(k, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), out.data(), out.size()));
  return out;
}

// True when the IPv4 header checksum (if any) and the transport checksum
// verify; the reference every fast path is compared with.
inline bool checksumsValid(Bytes pkt) {
  Packet p;
  if (parsePacket(pkt.data(), pkt.size(), p) != Parse::Ok) return false;
  if (p.version == 4 && fold(sumBytes(p.data, p.l4)) != 0xffff) return false;
  uint32_t s = p.proto == kIcmp ? 0 : pseudoSum(p.src.bytes, p.dst.bytes, p.src.size(), p.proto, uint32_t(p.l4Len()));
  return fold(sumBytes(p.l4Data(), p.l4Len(), s)) == 0xffff;
}

inline Packet parsed(Bytes& b) {
  Packet p;
  parsePacket(b.data(), b.size(), p);
  return p;
}

}  // namespace tvpn::proxy::stack::testing
