/*
 * Trims and lowercases text; the trimmed result is a view into the input, which has to outlive it.
 */
#include "service/text.h"

#include <algorithm>
#include <cctype>

namespace tvpn {

std::string_view trimSpace(std::string_view s) {
  constexpr const char* kSpace = " \t\n\r\v\f";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string toLower(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because std::tolower is undefined for most negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace tvpn
