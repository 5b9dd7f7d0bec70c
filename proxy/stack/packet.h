#pragma once
// Defensive parsing of the IP packets read from the TUN. A `Packet` is a view
// into the caller's buffer: parsing allocates nothing and never reads past
// `len`, whatever the bytes say. Lengths are trimmed to what the IP header
// declares (trailing bytes are ignored), and every header length is checked
// against what is left before it is used.
#include <cstddef>
#include <cstdint>

#include "proxy/stack/ip.h"

namespace tvpn::proxy::stack {

enum class Parse : uint8_t {
  Ok,
  Truncated,     // shorter than a header says
  BadHeader,     // impossible version, header length or total length
  Fragment,      // an IPv4 or IPv6 fragment: we do not reassemble
  Unsupported,   // a protocol or extension header we do not carry
};

constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp = 1, kIcmp6 = 58;

// TCP flag bits.
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20, kEce = 0x40,
                  kCwr = 0x80;

struct Packet {
  uint8_t* data = nullptr;  // first byte of the IP header
  size_t len = 0;           // the IP datagram's declared length
  uint8_t version = 0;      // 4 or 6
  uint8_t proto = 0;        // transport protocol after extension headers
  uint16_t l4 = 0;          // offset of the transport header
  IpAddr src, dst;

  // Transport fields, set for TCP and UDP (ports) and TCP (the rest).
  uint16_t sport = 0, dport = 0;
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  uint16_t tcpHeaderLen = 0;  // data offset in bytes
  uint8_t icmpType = 0, icmpCode = 0;

  size_t l4Len() const { return len - l4; }
  uint8_t* l4Data() const { return data + l4; }
  // Transport payload (after the TCP or UDP header).
  size_t payloadOffset() const { return l4 + (proto == kTcp ? tcpHeaderLen : proto == kUdp ? 8 : 0); }
  size_t payloadLen() const { return len - payloadOffset(); }
  uint8_t* srcField() const { return data + (version == 4 ? 12 : 8); }
  uint8_t* dstField() const { return data + (version == 4 ? 16 : 24); }
  // Offset of the transport checksum within the transport header.
  size_t checksumOffset() const { return proto == kTcp ? 16 : proto == kUdp ? 6 : 2; }
  FlowKey key() const { return {src, dst, sport, dport}; }
};

// Parses an IP packet of `len` bytes at `data` into `out`.
Parse parsePacket(uint8_t* data, size_t len, Packet& out);

}  // namespace tvpn::proxy::stack
