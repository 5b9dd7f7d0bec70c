#pragma once
// The two files the host's resolver reads: /etc/hosts (names the host
// knows without asking) and resolv.conf (which servers to ask).
#include <cstdint>
#include <string_view>
#include <vector>

namespace tvpn {

// The addresses a hosts file gives `name` (in any case, a trailing dot
// allowed), in file order; empty when it names none.
std::vector<std::vector<std::uint8_t>> hostsAddresses(std::string_view text, std::string_view name);

// The "nameserver" addresses of a resolv.conf text, the first three in file
// order as the C library takes them; a zone suffix ("%eth0") is dropped.
std::vector<std::vector<std::uint8_t>> resolvConfServers(std::string_view text);

}  // namespace tvpn
