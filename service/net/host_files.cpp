#include "service/net/host_files.h"

#include <string>

#include "service/net/dns_message.h"
#include "service/net/endpoint.h"

namespace tvpn {
namespace {

constexpr size_t kMaxServers = 3;

// The white-space separated words of each line, from a comment character
// on cut off.
template <class F>
void forEachLine(std::string_view text, std::string_view comment, F&& words) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find_first_of(comment));
    std::vector<std::string_view> fields;
    while (true) {
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
      fields.push_back(line.substr(0, stop));
      line.remove_prefix(stop);
    }
    if (!fields.empty()) words(fields);
  }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> hostsAddresses(std::string_view text, std::string_view name) {
  std::string wanted = normalDnsName(name);
  std::vector<std::vector<std::uint8_t>> out;
  forEachLine(text, "#", [&](const std::vector<std::string_view>& fields) {
    auto ip = parseIpLiteral(fields[0]);
    if (!ip || wanted.empty()) return;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (normalDnsName(fields[i]) == wanted) {
        out.push_back(*ip);
        return;
      }
    }
  });
  return out;
}

std::vector<std::vector<std::uint8_t>> resolvConfServers(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> out;
  forEachLine(text, "#;", [&](const std::vector<std::string_view>& fields) {
    if (fields[0] != "nameserver" || fields.size() < 2 || out.size() == kMaxServers) return;
    if (auto ip = parseIpLiteral(fields[1].substr(0, fields[1].find('%')))) out.push_back(*ip);
  });
  return out;
}

}  // namespace tvpn
