/*
 * Converts between hexadecimal text and bytes for the tests, with toKey building a fixed-size key
 * on top of unhex.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> unhex(std::string_view s) {
  std::vector<uint8_t> out;
  /* Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10. */
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ' || s[i] == ':') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nibble(s[i]) << 4 | nibble(s[i + 1])));
    i += 2;
  }
  return out;
}

template <class C>
std::string hex(const C& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) s += digits[b >> 4], s += digits[b & 15];
  return s;
}

template <class K>
K toKey(std::string_view s) {
  K k{};
  auto v = unhex(s);
  /* Short input leaves the remaining bytes zero; extra input is ignored. */
  for (size_t i = 0; i < k.size() && i < v.size(); ++i) k[i] = v[i];
  return k;
}
