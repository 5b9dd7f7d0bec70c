// Every packet path on arbitrary bytes: parsing, the virtio-net header,
// rewrites, MSS clamping, segmentation, made-up replies. Besides not
// crashing, a rewrite of a packet whose checksums were right must leave them
// right.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proxy/stack/build.h"
#include "proxy/stack/checksum.h"
#include "proxy/stack/rewrite.h"
#include "proxy/stack/vnet.h"

using namespace tvpn::proxy::stack;

namespace {

bool checksumsValid(const Packet& p) {
  if (p.version == 4 && fold(sumBytes(p.data, p.l4)) != 0xffff) return false;
  if (p.proto != kTcp && p.proto != kUdp) return true;
  if (p.proto == kUdp && p.version == 4 && load16(p.l4Data() + 6) == 0) return true;
  uint32_t s = pseudoSum(p.src.bytes, p.dst.bytes, p.src.size(), p.proto, uint32_t(p.l4Len()));
  return fold(sumBytes(p.l4Data(), p.l4Len(), s)) == 0xffff;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool withVnet = data[0] & 1;
  std::vector<uint8_t> buf(data + 1, data + size);
  uint8_t* pkt = buf.data();
  size_t len = buf.size();
  Vnet v;
  if (withVnet) {
    if (!parseVnet(pkt, len, v)) return 0;
    pkt += kVnetHeaderLen;
    len -= kVnetHeaderLen;
  }
  Packet p;
  if (parsePacket(pkt, len, p) != Parse::Ok) return 0;
  if (p.len > len || p.l4 > p.len) abort();
  uint8_t out[2048];
  buildUnreachable(p, Unreachable::Port, out, sizeof out);
  buildResetFor(p, out, sizeof out);
  if (p.proto != kTcp && p.proto != kUdp) return 0;
  if (withVnet && !vnetFitsPacket(v, p)) return 0;
  bool partial = withVnet && v.needsChecksum();
  bool valid = !partial && checksumsValid(p);
  IpAddr src = p.dst, dst = p.src;
  rewriteEndpoints(p, src, uint16_t(p.dport + 1), dst, uint16_t(p.sport ^ 0x5a5a), partial);
  clampMss(p, 536, partial);
  if (valid && !checksumsValid(p)) abort();
  if (withVnet && p.proto == kTcp) {
    GsoSegmenter seg(p, v);
    for (int i = 0; i < 64 && seg.next(out, sizeof out); ++i) {
    }
  }
  completeChecksum(p, v);
  if (partial && !checksumsValid(p)) abort();
  return 0;
}
