#include "common/json.h"

#include <gtest/gtest.h>

namespace tvpn {
namespace {

TEST(Json, ParseFailsAsValue) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":}", "nul"}) {
    auto r = parseJson(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_TRUE(parseJson("null").ok());
}

TEST(Json, RefusesNestingDeeperThanTheLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)).ok());
  EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1)).ok());
  EXPECT_FALSE(parseJson("{\"a\":" + nested(200000) + "}").ok());
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_TRUE(parseJson("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]").ok());
}

TEST(Json, DumpIsCompactSortedAndSurvivesBadUtf8) {
  Json j = {{"ok", true}, {"error", std::string("bad \xff byte")}, {"a", 1}};
  EXPECT_EQ(dumpJson(j), "{\"a\":1,\"error\":\"bad \xef\xbf\xbd byte\",\"ok\":true}");
}

TEST(Json, FindMemberIgnoresCase) {
  Json j = *parseJson(R"({"CMD":"version","Other":1})");
  ASSERT_NE(findMember(j, "cmd"), nullptr);
  EXPECT_EQ(*findMember(j, "cmd"), "version");
  EXPECT_EQ(findMember(j, "missing"), nullptr);
  EXPECT_EQ(findMember(Json::array(), "cmd"), nullptr);
}

}  // namespace
}  // namespace tvpn
