#pragma once
// Host names from the first bytes of a flow, so proxy outbounds can be given
// a name instead of an address: the HTTP/1 Host header, the TLS ClientHello's
// server name, and the same from a QUIC Initial (decrypted with its
// version's initial keys). Pure functions over what was received so far;
// the caller decides how long to wait for more.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvpn::proxy::sniff {

enum class Status : uint8_t {
  Found,     // `host` holds the name
  NeedMore,  // looks like this protocol; more bytes may tell
  NotThis,   // not this protocol, or it carries no name
};

struct Sniffed {
  Status status = Status::NotThis;
  std::string host;
};

// Bytes clients send first are bounded: beyond this nothing is looked for.
constexpr size_t kMaxSniffBytes = 16384;

Sniffed sniffHttp(std::string_view data);
Sniffed sniffTls(std::string_view data);
// The first datagrams of a UDP flow, in the order they came. A ClientHello
// may span several Initial packets, and CRYPTO frames come in any order.
Sniffed sniffQuic(std::span<const std::vector<uint8_t>> datagrams);

// The server name of a ClientHello handshake message body (after the
// 4-byte handshake header).
Sniffed serverNameOfClientHello(std::string_view body);

// A name as a host name: lower case, no trailing dot; empty when it is not
// a plausible DNS name.
std::string normalizeHost(std::string_view name);

}  // namespace tvpn::proxy::sniff
