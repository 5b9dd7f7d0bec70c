// DNS replies come from the network and the hosts and resolv.conf files from
// the host: reading them must never crash or read outside the input, and
// every address a reply yields has the size of its type.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "service/net/dns_message.h"
#include "service/net/host_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> message(data, size);
  // The id is taken from the input, so replies get past the first check.
  uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  for (auto [type, bytes] : {std::pair{tvpn::kDnsTypeA, 4u}, std::pair{tvpn::kDnsTypeAaaa, 16u}}) {
    auto reply = tvpn::parseDnsReply(message, "www.test", type, id);
    if (!reply) continue;
    for (const auto& ip : reply->addresses) {
      if (ip.size() != bytes) __builtin_trap();
    }
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tvpn::hostsAddresses(text, "www.test");
  if (tvpn::resolvConfServers(text).size() > 3) __builtin_trap();
  (void)tvpn::dnsQuery(text, tvpn::kDnsTypeA, id);
  return 0;
}
