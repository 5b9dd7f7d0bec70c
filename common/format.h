#pragma once
// The service's format verbs: %s text, %d integer, %v plain value (an error's
// message, true/false), %q double-quoted with escapes, %w a wrapped error's
// message, %02d zero-padded, %-5s / %-16s padded on the right, %% a percent.
// Arguments are type-checked at run time: a verb that does not fit its
// argument prints the argument's plain form rather than failing.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"

namespace tvpn {

// One formatted argument, kept as text plus what kind it was.
struct FormatArg {
  enum class Kind { Text, Integer, Flag, Error };
  Kind kind;
  std::string text;
  long long integer = 0;
};

inline FormatArg formatArg(std::string_view s) { return {FormatArg::Kind::Text, std::string(s)}; }
inline FormatArg formatArg(const char* s) { return {FormatArg::Kind::Text, s ? s : ""}; }
inline FormatArg formatArg(const std::string& s) { return {FormatArg::Kind::Text, s}; }
inline FormatArg formatArg(bool b) { return {FormatArg::Kind::Flag, b ? "true" : "false"}; }
inline FormatArg formatArg(const Error& e) { return {FormatArg::Kind::Error, e.message}; }
template <class T>
  requires std::is_integral_v<T>
inline FormatArg formatArg(T v) {
  return {FormatArg::Kind::Integer, std::to_string(v), static_cast<long long>(v)};
}

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return formatArgs(fmt, {formatArg(args)...});
}

template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  return Error{format(fmt, args...)};
}

// A text in double quotes with control, non-printable and invalid UTF-8 bytes
// escaped, the way the log and the error texts show names and entries.
std::string quote(std::string_view s);

}  // namespace tvpn
