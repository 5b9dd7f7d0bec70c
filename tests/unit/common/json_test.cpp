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
