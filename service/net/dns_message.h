#pragma once
// DNS messages as the service's own resolver sends and reads them: one
// question for one name and one address type, and the addresses a reply
// gives for it. Replies come from the network, so every length, count and
// name pointer is checked against the message before it is used.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tvpn {

inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypeCname = 5;
inline constexpr std::uint16_t kDnsTypeAaaa = 28;

inline constexpr int kDnsNoError = 0;
inline constexpr int kDnsNameError = 3;  // the name does not exist

// Lower case, one trailing dot dropped: the form names are compared in.
std::string normalDnsName(std::string_view name);

// A recursive query for `name` (a trailing dot allowed) of `type` with
// `id`, without the two length bytes of TCP. Names with an empty label, a
// label over 63 bytes, more than 255 bytes in all, or a byte outside
// printable ASCII are refused.
Result<std::string> dnsQuery(std::string_view name, std::uint16_t type, std::uint16_t id);

struct DnsReply {
  int rcode = kDnsNoError;
  // Every address of `type` for the name, also through CNAME records, in
  // reply order: 4 bytes each for A, 16 for AAAA.
  std::vector<std::vector<std::uint8_t>> addresses;
};

// Reads the reply to dnsQuery(name, type, id). A message that is no reply
// to that question (another id, another name or type, not a response, cut
// short, a name pointer that runs off or loops) is an error.
Result<DnsReply> parseDnsReply(std::span<const std::uint8_t> message, std::string_view name, std::uint16_t type,
                               std::uint16_t id);

}  // namespace tvpn
