// The NAT driven by a script of packets and engine calls. Packets come from
// a small set of clients and from the listener side so the fuzzer reaches
// every state; the table's counts must stay within their caps.
#include <cstdlib>
#include <cstring>

#include "proxy/stack/build.h"
#include "proxy/stack/tcp_nat.h"

using namespace tvpn::proxy::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NatConfig c;
  c.tun4 = parseIp("10.111.0.1");
  c.peer4 = parseIp("10.111.0.2");
  c.tun6 = parseIp("fd00:6f:1::1");
  c.peer6 = parseIp("fd00:6f:1::2");
  c.listenPort4 = 4000;
  c.listenPort6 = 4001;
  c.maxEntries = 8;
  c.maxHeld = 4;
  c.firstPort = 100;
  c.lastPort = 111;
  c.maxMss4 = 1200;
  TcpNat nat(c);
  uint64_t now = 0, lastId = 0;
  uint8_t pkt[256], out[256];
  const IpAddr clients[2] = {c.tun4, c.tun6};
  const IpAddr remotes[2] = {parseIp("192.0.2.1"), parseIp("2001:db8::1")};
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint8_t* op = data + i;
    int fam = op[1] & 1;
    size_t n = 0;
    switch (op[0] % 8) {
      case 0:
      case 1:
      case 2: {  // a client segment
        TcpSegment s;
        s.key = {clients[fam], remotes[fam], uint16_t(op[2] % 4 + 1), 443};
        s.flags = op[3];
        s.seq = op[4];
        s.ack = op[5];
        uint8_t mss[4] = {2, 4, op[6], op[7]};
        s.options = mss;
        s.optionsLen = op[1] & 2 ? 4 : 0;
        n = buildTcp(s, pkt, sizeof pkt);
        break;
      }
      case 3: {  // a listener segment
        TcpSegment s;
        s.key = {fam ? c.tun6 : c.tun4, fam ? c.peer6 : c.peer4, fam ? c.listenPort6 : c.listenPort4,
                 uint16_t(100 + op[2] % 14)};
        s.flags = op[3];
        n = buildTcp(s, pkt, sizeof pkt);
        break;
      }
      case 4:
        nat.release(op[2] & 1 ? lastId : lastId ^ op[3], now, out, sizeof out);
        break;
      case 5:
        nat.refuse(lastId, out, sizeof out);
        break;
      case 6:
        now += uint64_t(op[2]) << (op[3] % 24);
        nat.expire(now);
        break;
      case 7:
        nat.accepted(fam ? c.peer6 : c.peer4, uint16_t(100 + op[2] % 14));
        nat.drop(lastId);
        break;
    }
    if (n) {
      Packet p;
      if (parsePacket(pkt, n, p) != Parse::Ok) abort();
      TcpNat::Verdict v = nat.fromTun(p, op[1] & 4, now, out, sizeof out);
      if (v.action == TcpNat::Action::NewFlow) lastId = v.id;
    }
    if (nat.size() > c.maxEntries || nat.held() > c.maxHeld || nat.held() > nat.size()) abort();
  }
  return 0;
}
