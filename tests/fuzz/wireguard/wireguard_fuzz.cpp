// Drives a client and a server device with a script taken from the input:
// raw datagrams to either side, real messages forwarded with one byte
// flipped, packets to send, time passing, load switched on and off. Reaches
// the parsers and every handshake state, not only the first length check.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proxy/wireguard/device.h"

using namespace tvpn::wireguard;

namespace {

Key fixedKey(uint8_t seed) {
  Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 31 + i);
  k[0] &= 248, k[31] = (k[31] & 127) | 64;
  return k;
}

Endpoint at(uint16_t port) {
  Endpoint e;
  e.addr.v4.sin_family = AF_INET;
  e.addr.v4.sin_port = htons(port);
  e.addr.v4.sin_addr.s_addr = htonl(0x7f000001);
  e.len = sizeof(sockaddr_in);
  return e;
}

struct Side {
  Device device;
  std::vector<uint8_t> out = std::vector<uint8_t>(2048);
  std::vector<uint8_t> pending;  // the last message it sent
  void keep(const Output& o) {
    if (o.kind == Output::Kind::Network) pending.assign(o.data.begin(), o.data.end());
  }
};

struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t byte() { return left ? (--left, *p++) : 0; }
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, left);
    std::vector<uint8_t> v(p, p + n);
    p += n, left -= n;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Side client, server;
  (void)client.device.setPrivateKey(fixedKey(1));
  (void)server.device.setPrivateKey(fixedKey(2));
  Endpoint clientAt = at(1000), serverAt = at(2000);
  PeerConfig toServer;
  toServer.publicKey = server.device.publicKey();
  toServer.endpoint = serverAt;
  toServer.persistentKeepalive = 3;
  toServer.allowedIps = {*IpNetwork::parse("0.0.0.0/0")};
  (void)client.device.addPeer(toServer);
  PeerConfig toClient;
  toClient.publicKey = client.device.publicKey();
  toClient.allowedIps = {*IpNetwork::parse("10.0.0.2/32")};
  (void)server.device.addPeer(toClient);

  Time now{};
  Reader in{data, size};
  std::vector<uint8_t> packet(60, 0);
  packet[0] = 0x45, packet[3] = 60;
  inet_pton(AF_INET, "10.0.0.2", packet.data() + 12);
  inet_pton(AF_INET, "10.0.0.1", packet.data() + 16);

  for (int steps = 0; in.left && steps < 64; ++steps) {
    uint8_t op = in.byte();
    switch (op % 7) {
      case 0:
        server.keep(server.device.decapsulate(clientAt, in.bytes(in.byte() * 2), server.out, now));
        break;
      case 1:
        client.keep(client.device.decapsulate(serverAt, in.bytes(in.byte() * 2), client.out, now));
        break;
      case 2:
        client.keep(client.device.encapsulate(packet, client.out, now));
        break;
      case 3:
      case 4: {  // forward the other side's last message, maybe with one byte changed
        Side& from = op % 7 == 3 ? client : server;
        Side& to = op % 7 == 3 ? server : client;
        std::vector<uint8_t> m = from.pending;
        uint8_t pos = in.byte(), flip = in.byte();
        if (!m.empty()) m[pos % m.size()] ^= flip;
        to.keep(to.device.decapsulate(op % 7 == 3 ? clientAt : serverAt, m, to.out, now));
        break;
      }
      case 5:
        now += std::chrono::milliseconds(in.byte() * 250);
        client.keep(client.device.poll(client.out, now));
        server.keep(server.device.poll(server.out, now));
        break;
      case 6:
        server.device.setUnderLoad(in.byte() & 1);
        break;
    }
  }
  return 0;
}
