// What a server sends our TLS 1.3 client after its hello, fed in pieces of
// the sizes the first bytes name: any bytes must be refused cleanly or
// wait for more, never read past what came, and never leave more output
// than the buffer holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proxy/tls13/client_handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t piece = size_t(data[0]) << 8 | data[1];
  data += 2;
  size -= 2;
  tvpn::proxy::tls13::ClientConfig config;
  config.serverName = "fuzz.test";
  config.alpn = {"h2", "http/1.1"};
  tvpn::proxy::tls13::ClientHandshake tls(config);
  if (!tls.start()) std::abort();
  tls.sent(tls.output().size());
  for (size_t at = 0; at < size;) {
    auto space = tls.inputSpace();
    size_t n = std::min({space.size(), size - at, piece ? piece : size});
    if (n == 0) std::abort();
    std::memcpy(space.data(), data + at, n);
    tls.received(n);
    at += n;
    if (!tls.advance()) return 0;
    if (tls.established()) {
      auto p = tls.read();
      if (!p) return 0;
    }
    tls.sent(tls.output().size());
  }
  return 0;
}
