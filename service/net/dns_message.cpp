#include "service/net/dns_message.h"

#include <set>

#include "service/text.h"

namespace tvpn {
namespace {

constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kFlagTruncated = 0x0200;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameBytes = 255;

Error cutShort() { return Error{"reply cut short"}; }
Error otherQuery() { return Error{"reply to another query"}; }

std::uint16_t u16(std::span<const std::uint8_t> m, size_t at) {
  return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// The name at `at`, in lower case with its labels joined by dots (a dot or
// backslash inside a label escaped, so it never matches a name we asked
// for); `at` moves past the name's bytes. Each compression pointer must lead
// before the run of labels it ends, so a chain of them always ends.
Result<std::string> readName(std::span<const std::uint8_t> m, size_t& at) {
  std::string name;
  size_t pos = at, runStart = at, wireBytes = 1;
  bool jumped = false;
  while (true) {
    if (pos >= m.size()) return cutShort();
    std::uint8_t len = m[pos];
    if ((len & 0xc0) == 0xc0) {
      if (pos + 1 >= m.size()) return cutShort();
      size_t target = static_cast<size_t>(len & 0x3f) << 8 | m[pos + 1];
      if (target >= runStart) return Error{"bad name pointer in reply"};
      if (!jumped) at = pos + 2;
      jumped = true;
      pos = runStart = target;
      continue;
    }
    if (len & 0xc0) return Error{"bad label in reply"};
    if (len == 0) {
      if (!jumped) at = pos + 1;
      return name;
    }
    if (pos + 1 + len > m.size()) return cutShort();
    wireBytes += 1 + len;
    if (wireBytes > kMaxNameBytes) return Error{"name too long in reply"};
    if (!name.empty()) name += '.';
    for (size_t i = pos + 1; i <= pos + len; ++i) {
      char c = static_cast<char>(m[i]);
      if (c == '.' || c == '\\') name += '\\';
      name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    pos += 1 + len;
  }
}

struct Record {
  std::string owner;
  std::uint16_t type;
  size_t data, size;
};

}  // namespace

std::string normalDnsName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return toLower(name);
}

Result<std::string> dnsQuery(std::string_view name, std::uint16_t type, std::uint16_t id) {
  std::string wanted = normalDnsName(name);
  std::string out;
  putU16(out, id);
  putU16(out, kFlagRecursionDesired);
  for (std::uint16_t count : {1, 0, 0, 0}) putU16(out, count);
  size_t wireBytes = 1;
  for (size_t start = 0; start <= wanted.size();) {
    size_t end = std::min(wanted.find('.', start), wanted.size());
    std::string_view label = std::string_view(wanted).substr(start, end - start);
    if (label.empty() || label.size() > 63) return Error{"invalid host name"};
    for (char c : label) {
      if (c < '!' || c > '~') return Error{"invalid host name"};
    }
    wireBytes += 1 + label.size();
    out += static_cast<char>(label.size());
    out += label;
    start = end + 1;
  }
  if (wireBytes > kMaxNameBytes) return Error{"invalid host name"};
  out += '\0';
  putU16(out, type);
  putU16(out, kClassIn);
  return out;
}

Result<DnsReply> parseDnsReply(std::span<const std::uint8_t> m, std::string_view name, std::uint16_t type,
                               std::uint16_t id) {
  if (m.size() < kHeaderSize) return cutShort();
  std::uint16_t flags = u16(m, 2);
  if (u16(m, 0) != id || !(flags & kFlagResponse) || (flags >> 11 & 0xf) != 0 || u16(m, 4) != 1) return otherQuery();
  if (flags & kFlagTruncated) return Error{"reply truncated"};
  size_t at = kHeaderSize;
  Result<std::string> asked = readName(m, at);
  if (!asked) return asked.error();
  if (at + 4 > m.size()) return cutShort();
  std::string wanted = normalDnsName(name);
  if (*asked != wanted || u16(m, at) != type || u16(m, at + 2) != kClassIn) return otherQuery();
  at += 4;

  DnsReply reply;
  reply.rcode = flags & 0xf;
  if (reply.rcode != kDnsNoError) return reply;

  std::vector<Record> records;
  for (int left = u16(m, 6); left > 0; --left) {
    Result<std::string> owner = readName(m, at);
    if (!owner) return owner.error();
    if (at + 10 > m.size()) return cutShort();
    Record r{std::move(*owner), u16(m, at), at + 10, u16(m, at + 8)};
    bool internet = u16(m, at + 2) == kClassIn;
    at = r.data + r.size;
    if (at > m.size()) return cutShort();
    if (internet) records.push_back(std::move(r));
  }
  // The names that lead to the addresses: the one asked for, and every
  // CNAME target reached from it, in whatever order the records come.
  std::set<std::string> names = {wanted};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Record& r : records) {
      if (r.type != kDnsTypeCname || !names.count(r.owner)) continue;
      size_t target = r.data;
      Result<std::string> alias = readName(m.first(r.data + r.size), target);
      if (!alias) return alias.error();
      grew |= names.insert(std::move(*alias)).second;
    }
  }
  size_t size = type == kDnsTypeA ? 4 : 16;
  for (const Record& r : records) {
    if (r.type != type || r.size != size || !names.count(r.owner)) continue;
    reply.addresses.emplace_back(m.begin() + static_cast<std::ptrdiff_t>(r.data),
                                 m.begin() + static_cast<std::ptrdiff_t>(r.data + r.size));
  }
  return reply;
}

}  // namespace tvpn
