/*
 * Builds text from a format string and arguments already turned into text. formatArgs takes one
 * argument per verb in order, passes it through quote for %q, and pads the result to a width
 * counted in characters. Other verbs print the argument's text unchanged, whatever its kind.
 */
#include "common/format.h"

#include <cstdio>

#include "common/utf8.h"

namespace tvpn {
namespace {

void appendHex(std::string& out, const char* pattern, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, pattern, value);
  out += buf;
}

// Width counts characters (code points), not bytes, so "München" pads like
// "Munchen" does.
size_t displayLength(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10 and are skipped: "München" is 8 bytes but counts
  // 7.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Text at or over the width is kept whole. Zeros go after a minus sign: -5 at width 4 becomes
// -005.
void pad(std::string& out, const std::string& text, size_t width, bool left, char fill) {
  size_t length = displayLength(text);
  if (length >= width) { out += text; return; }
  std::string padding(width - length, fill);
  if (left) { out += text; out += padding; }
  else if (fill == '0' && !text.empty() && text[0] == '-') { out += '-'; out += padding; out += text.substr(1); }
  else { out += padding; out += text; }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp);
    // Zero marks a byte that does not decode; it is escaped alone and decoding resumes at the next
    // byte.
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
    // The text ended before a verb, so the specifier is copied as written: a final "%-5" stays
    // "%-5".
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
