// The engine's own Shadowsocks decryption alone: CPU seconds to open 1 GiB
// of payload that arrives in chunks of a given size, read in 64 KiB pieces
// as from the socket. What a route's CPU per GiB cannot go below.
//
// Usage: ss_decrypt METHOD [PAYLOAD_BYTES_PER_CHUNK]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proxy/outbound/shadowsocks_cipher.h"
#include "proxy/outbound/shadowsocks_stream.h"

using namespace tvpn::proxy;

namespace {

constexpr size_t kWirePayload = 8 << 20;  // sealed once, opened again and again
constexpr size_t kPiece = 64 * 1024;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The salt, then [length][tag][payload][tag] chunks, as a server sends them.
std::vector<uint8_t> sealedWire(const SsMethod& method, const SsKey& key, size_t chunk) {
  std::vector<uint8_t> wire(method.keySize, 7);
  SsSealer sealer;
  sealer.start(method, key, wire.data(), true);
  for (size_t sent = 0; sent < kWirePayload; sent += chunk) {
    size_t at = wire.size();
    wire.resize(at + 2 + kSsTag + chunk + kSsTag, 0x5a);
    wire[at] = static_cast<uint8_t>(chunk >> 8);
    wire[at + 1] = static_cast<uint8_t>(chunk);
    sealer.seal(&wire[at], 2);
    sealer.seal(&wire[at + 2 + kSsTag], chunk);
  }
  return wire;
}

// Opens the whole wire; the payload bytes, or 0 when a chunk did not open.
size_t openWire(const SsMethod& method, const SsKey& key, const std::vector<uint8_t>& wire) {
  SsChunkReader reader(method, key);
  size_t fed = 0, opened = 0;
  std::span<uint8_t> plain;
  while (fed < wire.size()) {
    auto room = reader.room();
    size_t n = std::min({room.size(), kPiece, wire.size() - fed});
    std::memcpy(room.data(), &wire[fed], n);
    reader.received(n);
    fed += n;
    for (SsChunkReader::Next r; (r = reader.next(plain)) != SsChunkReader::Next::NeedMore;) {
      if (r == SsChunkReader::Next::Bad) return 0;
      opened += plain.size();
    }
  }
  return opened;
}

}  // namespace

int main(int argc, char** argv) {
  const SsMethod* method = argc > 1 ? findSsMethod(argv[1]) : nullptr;
  size_t chunk = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
  if (!method || chunk == 0 || chunk > 0x3FFF) {
    std::fprintf(stderr, "usage: ss_decrypt METHOD [PAYLOAD_BYTES_PER_CHUNK (1-16383)]\n");
    return 2;
  }
  SsKey key = ssMasterKey(*method, "benchmark");
  auto wire = sealedWire(*method, key, chunk);
  double start = cpuSeconds();
  size_t total = 0;
  while (total < (size_t(1) << 30)) {
    size_t n = openWire(*method, key, wire);
    if (n == 0) {
      std::fprintf(stderr, "ss_decrypt: a chunk did not open\n");
      return 1;
    }
    total += n;
  }
  std::printf("%.3f\n", (cpuSeconds() - start) / (static_cast<double>(total) / (1 << 30)));
}
