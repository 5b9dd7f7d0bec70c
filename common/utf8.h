#pragma once
#include <string>
#include <string_view>

namespace tvpn {

// Decodes the UTF-8 sequence at s[i] into cp; returns its length, or 0 when
// the bytes there are not valid UTF-8 (overlong, surrogate, truncated).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp);

void appendUtf8(std::string& out, char32_t cp);

}  // namespace tvpn
