#include "common/format.h"

#include <gtest/gtest.h>

namespace tvpn {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {format("state %s", "connected"), "state connected"},
      {format("uid %d", 65534), "uid 65534"},
      {format("flag %v", true), "flag true"},
      {format("engine start: %w", Error{"no tun"}), "engine start: no tun"},
      {format("bad test route %q", "10.0.0.0/33"), "bad test route \"10.0.0.0/33\""},
      {format("%02d:%02d", 5, 12), "05:12"},
      {format("[%-5s]", "ab"), "[ab   ]"},
      {format("[%-5s]", "abcdefg"), "[abcdefg]"},
      {format("[%-8s]", "M\xc3\xbcnchen"), "[M\xc3\xbcnchen ]"},
      {format("100%%"), "100%"},
      {format("%s and %s", "one"), "one and %!s(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"eth0", "\"eth0\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"J\xc3\xbcrgen", "\"J\xc3\xbcrgen\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tvpn
