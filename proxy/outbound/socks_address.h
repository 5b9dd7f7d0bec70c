#pragma once
// The SOCKS5 address field (ATYP, ADDR, PORT), as requests, replies and
// UDP datagram headers carry it (RFC 1928, sections 4, 5 and 7).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "proxy/core/destination.h"

namespace tvpn::proxy {

// Writes the host name when there is one, else the address.
void appendSocksAddress(std::string& out, const Destination& to);

struct ParsedAddress {
  Destination destination;
  size_t length = 0;  // bytes the field took
};
enum class AddressParse { Ok, NeedMore, Bad };
// A name that is an address literal comes back as the address.
AddressParse parseSocksAddress(std::span<const uint8_t> in, ParsedAddress& out);

}  // namespace tvpn::proxy
