// TLS ClientHello: the server_name extension (RFC 6066), with the handshake
// message reassembled from as many records as it spans.
#include "proxy/sniff/reader.h"
#include "proxy/sniff/sniff.h"

namespace tvpn::proxy::sniff {
namespace {

constexpr uint8_t kHandshake = 22, kClientHello = 1;
constexpr uint16_t kServerName = 0;

}  // namespace

Sniffed serverNameOfClientHello(std::string_view body) {
  Reader r(body);
  r.skip(2 + 32);       // legacy version, random
  r.skip(r.u8());       // session id
  r.skip(r.u16());      // cipher suites
  r.skip(r.u8());       // compression methods
  Reader ext = r.sub(r.u16());
  if (!r.ok()) return {};
  while (ext.ok() && !ext.done()) {
    uint16_t type = ext.u16();
    Reader data = ext.sub(ext.u16());
    if (type != kServerName) continue;
    Reader list = data.sub(data.u16());
    while (list.ok() && !list.done()) {
      uint8_t nameType = list.u8();
      std::string_view name = list.bytes(list.u16());
      if (list.ok() && nameType == 0) {
        std::string host = normalizeHost(name);
        if (!host.empty()) return {Status::Found, host};
      }
    }
    return {};
  }
  return {};
}

Sniffed sniffTls(std::string_view data) {
  if (data.size() > kMaxSniffBytes) data = data.substr(0, kMaxSniffBytes);
  // Records of type handshake, their payloads joined.
  std::string message;
  Reader r(data);
  while (!r.done()) {
    if (r.left() < 5) break;
    uint8_t type = r.u8();
    uint8_t major = r.u8();
    r.u8();
    uint16_t len = r.u16();
    if (type != kHandshake || major != 3 || len == 0 || len > 16384) return {};
    std::string_view payload = r.bytes(std::min<size_t>(len, r.left()));
    message.append(payload);
    if (payload.size() < len) break;
  }
  if (message.empty()) return needMore();
  if (static_cast<uint8_t>(message[0]) != kClientHello) return {};
  if (message.size() < 4) return needMore();
  size_t len = size_t(static_cast<uint8_t>(message[1])) << 16 | size_t(static_cast<uint8_t>(message[2])) << 8 |
               static_cast<uint8_t>(message[3]);
  if (len > kMaxSniffBytes) return {};
  if (message.size() < 4 + len) return needMore(data.size());
  return serverNameOfClientHello(std::string_view(message).substr(4, len));
}

}  // namespace tvpn::proxy::sniff
