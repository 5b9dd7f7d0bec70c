#include "common/format.h"

#include <cstdio>

namespace tvpn {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t utf8Length(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  if (b < 0x80) { cp = b; return 1; }
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void appendHex(std::string& out, const char* pattern, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, pattern, value);
  out += buf;
}

void pad(std::string& out, const std::string& text, size_t width, bool left, char fill) {
  if (text.size() >= width) { out += text; return; }
  std::string padding(width - text.size(), fill);
  if (left) { out += text; out += padding; }
  else if (fill == '0' && !text.empty() && text[0] == '-') { out += '-'; out += padding; out += text.substr(1); }
  else { out += padding; out += text; }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8Length(s, i, cp);
    if (n == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    i += n;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) appendHex(out, "\\x%02x", static_cast<unsigned>(cp));
    else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF || (cp >= 0x2028 && cp <= 0x2029))
      appendHex(out, "\\u%04x", static_cast<unsigned>(cp));
    else out.append(s.substr(i - n, n));
  }
  out += '"';
  return out;
}

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 == fmt.size()) { out += fmt[i]; continue; }
    size_t j = i + 1;
    if (fmt[j] == '%') { out += '%'; i = j; continue; }
    bool left = false;
    char fill = ' ';
    if (fmt[j] == '-') { left = true; ++j; }
    if (j < fmt.size() && fmt[j] == '0') { fill = '0'; ++j; }
    size_t width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + (fmt[j++] - '0');
    if (j == fmt.size()) { out.append(fmt.substr(i)); break; }
    char verb = fmt[j];
    i = j;
    if (next >= args.size()) { out += "%!"; out += verb; out += "(MISSING)"; continue; }
    const FormatArg& a = args[next++];
    std::string text = verb == 'q' ? quote(a.text) : a.text;
    pad(out, text, width, left, fill);
  }
  return out;
}

}  // namespace tvpn
