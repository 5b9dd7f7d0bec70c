// The SOCKS5 address field comes from clients (requests) and servers
// (replies, UDP datagrams): any bytes must parse cleanly or be refused, and
// what parses must write back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proxy/outbound/socks_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvpn::proxy::ParsedAddress parsed;
  auto r = tvpn::proxy::parseSocksAddress(std::span(data, size), parsed);
  if (r != tvpn::proxy::AddressParse::Ok) return 0;
  if (parsed.length > size) std::abort();
  std::string again;
  tvpn::proxy::appendSocksAddress(again, parsed.destination);
  // Names that are address literals come back as addresses, so only the
  // address forms round-trip byte for byte.
  if (data[0] != 3 && again != std::string(reinterpret_cast<const char*>(data), parsed.length)) std::abort();
  return 0;
}
