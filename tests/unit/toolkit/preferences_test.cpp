#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolkit/preferences.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvpn-prefs.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    path_ = root_ + "/a/b/app/preferences.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string fileText() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  std::string root_, path_;
};

TEST_F(PreferencesTest, ValuesSurviveReopeningAndKeepTheirTypes) {
  Preferences prefs = Preferences::open(path_);
  EXPECT_FALSE(prefs.getBool("privacy_ok"));
  ASSERT_TRUE(prefs.setBool("privacy_ok", true));
  ASSERT_TRUE(prefs.setString("selected", "de-1"));
  ASSERT_TRUE(prefs.setString("route_pref", "Jürgen \"x\""));

  Preferences again = Preferences::open(path_);
  EXPECT_EQ(again.getBool("privacy_ok"), true);
  EXPECT_EQ(again.getString("selected"), "de-1");
  EXPECT_EQ(again.getString("route_pref"), "Jürgen \"x\"");
  // A key read as the other type is missing, not converted.
  EXPECT_EQ(again.getString("privacy_ok"), std::nullopt);
  EXPECT_EQ(again.getBool("selected"), std::nullopt);

  ASSERT_TRUE(again.remove("selected"));
  EXPECT_EQ(Preferences::open(path_).getString("selected"), std::nullopt);
  EXPECT_EQ(fileText(), R"({"privacy_ok":true,"route_pref":"Jürgen \"x\""})");
}

TEST_F(PreferencesTest, FolderAndFileArePrivate) {
  Preferences prefs = Preferences::open(path_);
  ASSERT_TRUE(prefs.setBool("k", true));
  EXPECT_EQ(mode(path_), 0600u);
  EXPECT_EQ(mode(fs::path(path_).parent_path()), 0700u);
}

TEST_F(PreferencesTest, ReplaceIsAtomicAndLeavesNoTemporaryFiles) {
  Preferences prefs = Preferences::open(path_);
  ASSERT_TRUE(prefs.setString("k", "old"));
  struct stat before {};
  ::stat(path_.c_str(), &before);
  ASSERT_TRUE(prefs.setString("k", "new"));
  struct stat after {};
  ::stat(path_.c_str(), &after);
  // A new file took the old one's place: readers see one or the other whole.
  EXPECT_NE(before.st_ino, after.st_ino);
  int entries = 0;
  for (auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
    entries++;
    EXPECT_EQ(e.path(), path_);
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(PreferencesTest, BadFilesReadAsEmpty) {
  for (const char* text : {"", "{", "[1,2]", "\"text\"", "\xff\xfe"}) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
    Preferences prefs = Preferences::open(path_);
    EXPECT_EQ(prefs.getBool("k"), std::nullopt) << text;
    ASSERT_TRUE(prefs.setBool("k", false)) << text;
    EXPECT_EQ(fileText(), R"({"k":false})");
  }
}

TEST_F(PreferencesTest, FailedWriteKeepsThePreviousContent) {
  Preferences prefs = Preferences::open(path_);
  ASSERT_TRUE(prefs.setString("k", "kept"));
  // The store's folder becomes a file's place: nothing can be written there.
  fs::remove_all(fs::path(path_).parent_path());
  std::ofstream(fs::path(path_).parent_path().string()) << "x";
  tvpn::Status s = prefs.setString("k", "lost");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("not a directory"), std::string::npos) << s.error().message;
  EXPECT_EQ(prefs.getString("k"), "kept");
}

}  // namespace
}  // namespace toolkit
