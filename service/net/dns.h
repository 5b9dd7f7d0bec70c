#pragma once
// DNS while connected: the host's lookups go through the tunnel to two public
// resolvers. Where systemd-resolved manages DNS the tunnel link gets its own
// servers and becomes the route for every domain; otherwise /etc/resolv.conf
// is saved to a backup file and replaced. The backup on disk is what makes a
// restore after a crash work like one after a disconnect: while it exists,
// it holds the host's own configuration and is never rewritten.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "service/net/paths.h"

namespace tvpn {

inline constexpr const char* kDnsServer1 = "1.1.1.1";
inline constexpr const char* kDnsServer2 = "9.9.9.9";

// The record in "resolv.conf.backup".
struct DnsBackup {
  std::string link;     // the symbolic link's target as stored, or empty
  std::string content;  // the file's contents, read through the link
};

// Compact JSON, "link" left out when empty.
std::string encodeDnsBackup(const DnsBackup& backup);
// Nothing when the text is not a JSON object whose members are texts.
std::optional<DnsBackup> decodeDnsBackup(std::string_view text);

std::string dnsBackupPath(const NetPaths& paths = NetPaths::production());

bool usesResolved(const NetPaths& paths = NetPaths::production());

// Points the host's DNS at the tunnel; the tunnel link must exist.
Status dnsUp(const NetPaths& paths = NetPaths::production());

// The file way of dnsUp.
Status resolvConfTakeover(const NetPaths& paths = NetPaths::production());

// Undoes either way; logs what it restored or why it could not.
void dnsDown(const NetPaths& paths = NetPaths::production());

}  // namespace tvpn
