// What a server sends our TLS 1.3 client after its hello. The first byte
// picks the form: raw bytes from the start, or a sound ServerHello and then
// records sealed under the server's handshake key holding the fuzzer's
// content (each: a type byte, a 2-byte length, the content), so the parsers
// behind the encryption see arbitrary bytes too. The next two bytes are the
// size of the pieces the input comes in. Any bytes must be refused cleanly
// or wait for more, and never overflow the client's buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proxy/tls13/client_handshake.h"
#include "tests/unit/tls13/scripted_server.h"

using namespace tvpn::proxy::tls13;

namespace {

std::vector<uint8_t> sealedFlight(testing::ScriptedServer& server, const uint8_t* data, size_t size) {
  std::vector<uint8_t> hello = server.serverHello({});
  if (!server.keys(hello)) std::abort();
  std::vector<uint8_t> out = testing::ScriptedServer::plain(ContentType::Handshake, hello);
  for (size_t at = 0; at + 3 <= size;) {
    auto type = ContentType(data[at]);
    size_t n = std::min(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
    n = std::min(n, kMaxPlaintext);
    auto record = server.seal(type, {data + at + 3, n});
    out.insert(out.end(), record.begin(), record.end());
    at += 3 + n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  bool sealed = data[0] & 1;
  size_t piece = size_t(data[1]) << 8 | data[2];
  ClientConfig config;
  config.serverName = "fuzz.test";
  config.alpn = {"h2", "http/1.1"};
  config.certificateCheck = [](const ServerChain&, const std::string&) {
    return CertificateAnswer{CertificateVerdict::Accept, {}};
  };
  ClientHandshake tls(config);
  if (!tls.start()) std::abort();
  testing::ScriptedServer server;
  if (!server.readHello(tls.output())) std::abort();
  tls.sent(tls.output().size());
  std::vector<uint8_t> input =
      sealed ? sealedFlight(server, data + 3, size - 3) : std::vector<uint8_t>(data + 3, data + size);
  for (size_t at = 0; at < input.size();) {
    auto space = tls.inputSpace();
    size_t n = std::min({space.size(), input.size() - at, piece ? piece : input.size()});
    if (n == 0) std::abort();
    std::memcpy(space.data(), input.data() + at, n);
    tls.received(n);
    at += n;
    if (!tls.advance()) return 0;
    if (tls.established() && !tls.read()) return 0;
    tls.sent(tls.output().size());
  }
  return 0;
}
