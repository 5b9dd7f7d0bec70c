// Test driver for interoperation with a real WireGuard server. It runs our
// device core over a plain UDP socket (no TUN) and sends crafted packets
// through the tunnel:
//   wg_driver echo PORT            UDP echo server (IPv4 and IPv6), until killed
//   wg_driver udp-ping IP PORT N   N round trips to an echo server; prints the median in ms
//   wg_driver client OPTIONS       rounds of ICMPv4, ICMPv6, UDPv4 and UDPv6 probes
// Client options: --key K --peer P [--psk K] --endpoint HOST:PORT (our key,
// the server's, base64) --addr4/--addr6 A (our tunnel addresses) --to4/--to6
// A (what to probe) --udp-port N --rounds N --interval-ms N --reserved a,b,c
// --expect-silence, and --rekey-after S: rekeying after S seconds instead of
// the protocol's 120, the one way tests shorten it (the engine has no such
// setting).
// Each round prints "round N R/4" (replies received) and the run ends with
// "handshakes H". Exit status 0 when the last round got all four replies, or
// with --expect-silence when no reply ever came; 1 otherwise, 2 on bad usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "proxy/stack/checksum.h"
#include "proxy/wireguard/device.h"

using namespace tvpn::wireguard;
namespace stack = tvpn::proxy::stack;

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "wg_driver: %s\n", why);
  return 2;
}

int runEcho(int port) {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return usage("echo: bind failed");
  uint8_t buf[65536];
  for (;;) {
    sockaddr_in6 from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

int runUdpPing(const char* host, int port, int count) {
  auto to = parseEndpoint(std::string(std::strchr(host, ':') ? "[" + std::string(host) + "]" : host) + ":" +
                          std::to_string(port));
  if (!to) return usage("udp-ping: bad address");
  int fd = socket(to->addr.sa.sa_family, SOCK_DGRAM, 0);
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<double> ms;
  char buf[64];
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    sendto(fd, "ping", 4, 0, &to->addr.sa, to->len);
    if (recv(fd, buf, sizeof buf, 0) == 4) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f\n", ms[ms.size() / 2]);
  return 0;
}

struct Address {
  int family = 0;
  uint8_t bytes[16] = {};
};

bool parseAddress(const char* text, Address& a) {
  if (inet_pton(AF_INET, text, a.bytes) == 1) return a.family = AF_INET, true;
  if (inet_pton(AF_INET6, text, a.bytes) == 1) return a.family = AF_INET6, true;
  return false;
}

// An IPv4 or IPv6 packet around `l4`, transport checksum filled in at
// `checksumAt` (ICMPv4 has no pseudo-header).
std::vector<uint8_t> ipPacket(const Address& src, const Address& dst, uint8_t proto, std::vector<uint8_t> l4,
                              size_t checksumAt) {
  bool v4 = src.family == AF_INET;
  size_t alen = v4 ? 4 : 16, hlen = v4 ? 20 : 40;
  std::vector<uint8_t> p(hlen);
  if (v4) {
    p[0] = 0x45, p[6] = 0x40, p[8] = 64, p[9] = proto;
    stack::store16(&p[2], static_cast<uint16_t>(hlen + l4.size()));
    std::memcpy(&p[12], src.bytes, 4), std::memcpy(&p[16], dst.bytes, 4);
    stack::store16(&p[10], static_cast<uint16_t>(~stack::fold(stack::sumBytes(p.data(), 20))));
  } else {
    p[0] = 0x60, p[6] = proto, p[7] = 64;
    stack::store16(&p[4], static_cast<uint16_t>(l4.size()));
    std::memcpy(&p[8], src.bytes, 16), std::memcpy(&p[24], dst.bytes, 16);
  }
  uint32_t sum = proto == 1 ? 0 : stack::pseudoSum(src.bytes, dst.bytes, alen, proto, uint32_t(l4.size()));
  uint16_t c = static_cast<uint16_t>(~stack::fold(stack::sumBytes(l4.data(), l4.size(), sum)));
  stack::store16(&l4[checksumAt], c == 0 && proto == 17 ? 0xffff : c);
  p.insert(p.end(), l4.begin(), l4.end());
  return p;
}

std::vector<uint8_t> echoRequest(const Address& src, const Address& dst, uint16_t id, uint16_t seq) {
  bool v4 = src.family == AF_INET;
  std::vector<uint8_t> m(8 + 32, 0x5a);
  m[0] = v4 ? 8 : 128, m[1] = 0, m[2] = m[3] = 0;
  stack::store16(&m[4], id), stack::store16(&m[6], seq);
  return ipPacket(src, dst, v4 ? 1 : 58, m, 2);
}

std::vector<uint8_t> udpProbe(const Address& src, const Address& dst, uint16_t port, const std::string& text) {
  std::vector<uint8_t> u(8 + text.size());
  stack::store16(&u[0], 40000), stack::store16(&u[2], port);
  stack::store16(&u[4], static_cast<uint16_t>(u.size()));
  std::memcpy(&u[8], text.data(), text.size());
  return ipPacket(src, dst, 17, u, 6);
}

// Which probe of round `seq` a packet from the tunnel answers: bit 0..3, or 0.
unsigned replyBit(Bytes p, uint16_t id, uint16_t seq, const std::string& udpText) {
  bool v4 = p.size() >= 20 && p[0] >> 4 == 4;
  size_t h = v4 ? (p[0] & 15) * 4 : 40;
  if (p.size() < h + 8) return 0;
  uint8_t proto = v4 ? p[9] : p[6];
  const uint8_t* l4 = p.data() + h;
  if ((proto == 1 && l4[0] == 0) || (proto == 58 && l4[0] == 129)) {
    bool match = stack::load16(l4 + 4) == id && stack::load16(l4 + 6) == seq;
    return match ? (v4 ? 1u : 2u) : 0;
  }
  if (proto == 17 && stack::load16(l4 + 2) == 40000 && p.size() - h - 8 == udpText.size() &&
      std::memcmp(l4 + 8, udpText.data(), udpText.size()) == 0)
    return v4 ? 4u : 8u;
  return 0;
}

struct Client {
  Device* device;
  int fd;
  std::vector<uint8_t> buf = std::vector<uint8_t>(4096);

  void send(const Output& o) {
    if (o.kind == Output::Kind::Network) sendto(fd, o.data.data(), o.data.size(), 0, &o.to->addr.sa, o.to->len);
  }
  void flush() {
    for (Output o = device->poll(buf, Clock::now()); o.kind == Output::Kind::Network;
         o = device->poll(buf, Clock::now()))
      send(o);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "echo") return runEcho(std::atoi(argv[2]));
  if (argc >= 5 && std::string(argv[1]) == "udp-ping") return runUdpPing(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc < 2 || std::string(argv[1]) != "client") return usage("usage: wg_driver echo PORT | client OPTIONS");
  std::map<std::string, std::string> opt;
  bool expectSilence = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--expect-silence") {
      expectSilence = true;
    } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
      opt[a.substr(2)] = argv[++i];
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }
  Timings timings;
  if (opt.count("rekey-after")) timings.REKEY_AFTER_TIME = std::chrono::seconds(std::atoi(opt["rekey-after"].c_str()));
  Device device(timings);
  Key key;
  PeerConfig peer;
  if (!decodeKey(opt["key"], key) || !device.setPrivateKey(key).ok()) return usage("bad --key");
  if (!decodeKey(opt["peer"], peer.publicKey)) return usage("bad --peer");
  if (opt.count("psk") && !decodeKey(opt["psk"], peer.presharedKey)) return usage("bad --psk");
  auto endpoint = parseEndpoint(opt["endpoint"]);
  if (!endpoint) return usage("bad --endpoint");
  peer.endpoint = *endpoint;
  peer.allowedIps = {*IpNetwork::parse("0.0.0.0/0"), *IpNetwork::parse("::/0")};
  if (!device.addPeer(peer).ok()) return usage("bad peer");
  if (opt.count("reserved")) {
    unsigned r[3];
    if (std::sscanf(opt["reserved"].c_str(), "%u,%u,%u", &r[0], &r[1], &r[2]) != 3) return usage("bad --reserved");
    device.setReserved({uint8_t(r[0]), uint8_t(r[1]), uint8_t(r[2])});
  }
  Address a4, a6, t4, t6;
  if (!parseAddress(opt["addr4"].c_str(), a4) || !parseAddress(opt["addr6"].c_str(), a6) ||
      !parseAddress(opt["to4"].c_str(), t4) || !parseAddress(opt["to6"].c_str(), t6))
    return usage("need --addr4 --addr6 --to4 --to6");
  uint16_t udpPort = static_cast<uint16_t>(std::atoi(opt["udp-port"].c_str()));
  int rounds = opt.count("rounds") ? std::atoi(opt["rounds"].c_str()) : 3;
  auto interval = std::chrono::milliseconds(opt.count("interval-ms") ? std::atoi(opt["interval-ms"].c_str()) : 1000);

  int fd = socket(endpoint->addr.sa.sa_family, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return usage("socket failed");
  Client client{&device, fd};
  uint16_t id = static_cast<uint16_t>(getpid());
  unsigned last = 0, everything = 0;
  std::vector<uint8_t> datagram(4096);
  for (int round = 0; round < rounds; ++round) {
    uint16_t seq = static_cast<uint16_t>(round);
    std::string text4 = "tvpn udp4 round " + std::to_string(round), text6 = "tvpn udp6 round " + std::to_string(round);
    for (const auto& p : {echoRequest(a4, t4, id, seq), echoRequest(a6, t6, id, seq), udpProbe(a4, t4, udpPort, text4),
                          udpProbe(a6, t6, udpPort, text6)})
      client.send(device.encapsulate(p, client.buf, Clock::now()));
    client.flush();
    unsigned got = 0;
    Time roundEnd = Clock::now() + interval;
    while (Clock::now() < roundEnd) {
      auto wait = std::min(roundEnd, std::min(device.nextDeadline(), Clock::now() + std::chrono::milliseconds(50)));
      pollfd pfd{fd, POLLIN, 0};
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait - Clock::now()).count());
      poll(&pfd, 1, std::max(ms, 0));
      Endpoint from;
      socklen_t len = sizeof from.addr;
      ssize_t n;
      while ((n = recvfrom(fd, datagram.data(), datagram.size(), 0, &from.addr.sa, &len)) >= 0) {
        from.len = len;
        Output o = device.decapsulate(from, Bytes(datagram.data(), size_t(n)), client.buf, Clock::now());
        if (o.kind == Output::Kind::Tunnel) {
          got |= replyBit(o.data, id, seq, text4) | replyBit(o.data, id, seq, text6);
        } else {
          client.send(o);
        }
        len = sizeof from.addr;
      }
      client.flush();
      if (got == 15) break;
    }
    while (Clock::now() < roundEnd) poll(nullptr, 0, 10);
    last = got, everything |= got;
    std::printf("round %d %d/4\n", round, __builtin_popcount(got));
    std::fflush(stdout);
  }
  std::printf("handshakes %llu\n", static_cast<unsigned long long>(device.peers()[0]->stats().handshakes));
  if (expectSilence) return everything == 0 ? 0 : 1;
  return last == 15 ? 0 : 1;
}
