/*
 * Writes and reads one address field: a type byte, then 4 or 16 address bytes or a length-prefixed
 * name, then the port with its high byte first; the reader accepts input that is still arriving
 * and sets its result only on Ok.
 */
#include "proxy/outbound/socks_address.h"

#include <cstring>

namespace tvpn::proxy {

namespace {
constexpr uint8_t kV4 = 1, kName = 3, kV6 = 4;
}

void appendSocksAddress(std::string& out, const Destination& to) {
  if (!to.domain.empty() || !to.ip) {
    // The length goes into a single byte, so a longer name is cut at 255.
    std::string name = to.domain.substr(0, 255);
    out += static_cast<char>(kName);
    out += static_cast<char>(name.size());
    out += name;
  } else {
    out += static_cast<char>(to.ip->family == AF_INET ? kV4 : kV6);
    out.append(reinterpret_cast<const char*>(to.ip->bytes.data()), to.ip->size());
  }
  out += static_cast<char>(to.port >> 8);
  out += static_cast<char>(to.port & 0xFF);
}

AddressParse parseSocksAddress(std::span<const uint8_t> in, ParsedAddress& out) {
  if (in.size() < 2) return AddressParse::NeedMore;
  uint8_t atyp = in[0];
  // For a name, addr counts the length byte too: an 11-byte name gives 12, and the whole field
  // takes 1 + 12 + 2 = 15 bytes.
  size_t addr = atyp == kV4 ? 4 : atyp == kV6 ? 16 : atyp == kName ? 1 + in[1] : 0;
  if (addr == 0 || (atyp == kName && addr == 1)) return AddressParse::Bad;
  if (in.size() < 1 + addr + 2) return AddressParse::NeedMore;
  Destination d;
  if (atyp == kName) {
    std::string name(reinterpret_cast<const char*>(in.data() + 2), addr - 1);
    if (name.find('\0') != std::string::npos) return AddressParse::Bad;
    if (auto ip = IpAddress::parse(name)) d.ip = ip;
    else d.domain = std::move(name);
  } else {
    IpAddress ip;
    ip.family = atyp == kV4 ? AF_INET : AF_INET6;
    std::memcpy(ip.bytes.data(), in.data() + 1, addr);
    d.ip = ip;
  }
  d.port = static_cast<uint16_t>(in[1 + addr] << 8 | in[2 + addr]);
  out = {std::move(d), 1 + addr + 2};
  return AddressParse::Ok;
}

}  // namespace tvpn::proxy
