// HTTP/1 requests: the Host header of the first request.
#include <algorithm>
#include <cctype>

#include "proxy/sniff/reader.h"
#include "proxy/sniff/sniff.h"

namespace tvpn::proxy::sniff {
namespace {

constexpr std::string_view kMethods[] = {"GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ", "PATCH ",
                                         "CONNECT ", "TRACE "};

bool startsLikeRequest(std::string_view data) {
  for (std::string_view m : kMethods) {
    size_t n = std::min(data.size(), m.size());
    if (data.substr(0, n) == m.substr(0, n)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "example.com:8080" -> example.com, "[::1]:80" -> ::1 (not a name).
std::string_view withoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') return "";
  size_t colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

}  // namespace

std::string normalizeHost(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return "";
  std::string out;
  out.reserve(name.size());
  bool letter = false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) letter = true;
    if (!std::isalnum(u) && c != '-' && c != '.' && c != '_') return "";
    out.push_back(char(std::tolower(u)));
  }
  // A dotted quad is an address, not a name.
  return letter ? out : "";
}

Sniffed sniffHttp(std::string_view data) {
  if (data.size() > kMaxSniffBytes) data = data.substr(0, kMaxSniffBytes);
  if (!startsLikeRequest(data)) return {};
  size_t lineEnd = data.find("\r\n");
  if (lineEnd == std::string_view::npos) return needMore(data.size());
  if (data.substr(0, lineEnd).find(" HTTP/1.") == std::string_view::npos) return {};
  for (size_t at = lineEnd + 2;;) {
    size_t end = data.find("\r\n", at);
    if (end == std::string_view::npos) {
      return needMore(data.size());
    }
    std::string_view line = data.substr(at, end - at);
    if (line.empty()) return {};  // end of headers, no Host
    size_t colon = line.find(':');
    if (colon == 4 && std::equal(line.begin(), line.begin() + 4, "host", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      std::string host = normalizeHost(withoutPort(trim(line.substr(5))));
      if (host.empty()) return {};
      return {Status::Found, host};
    }
    at = end + 2;
  }
}

}  // namespace tvpn::proxy::sniff
