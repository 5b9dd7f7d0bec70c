// The token file on a temporary data home: where it lies, its modes, what
// reads back.
#include "app/token_store.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using tvpn::TokenStore;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* d = g_dir_make_tmp("token-test-XXXXXX", nullptr);
    root_ = d;
    g_free(d);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string root_;
  TokenStore store_;
};

TEST_F(TokenStoreTest, PathFollowsTheDataHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::string want;
  } cases[] = {
      {"/x/data", "/h", "/x/data/tembrinvpn/token"},
      {"", "/h", "/h/.local/share/tembrinvpn/token"},        // empty counts as unset
      {nullptr, "/h", "/h/.local/share/tembrinvpn/token"},
      {nullptr, nullptr, "/tmp/.local/share/tembrinvpn/token"},
      {nullptr, "", "/tmp/.local/share/tembrinvpn/token"},
  };
  for (const Case& c : cases) {
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(TokenStore::_file(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST_F(TokenStoreTest, WriteSetsModesAndReplacesAWiderFile) {
  const std::string dir = root_ + "/data/tembrinvpn";
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
  ASSERT_TRUE(g_file_set_contents((dir + "/token").c_str(), "old", -1, nullptr));
  ASSERT_EQ(chmod((dir + "/token").c_str(), 0644), 0);

  ASSERT_TRUE(store_.write("tok-123"));
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/token"), 0600u);
  EXPECT_EQ(slurp(dir + "/token"), "tok-123") << "the token alone, no line feed";
  GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
  int entries = 0;
  while (g_dir_read_name(listing)) entries++;
  g_dir_close(listing);
  EXPECT_EQ(entries, 1) << "no temporary file stays behind";
  EXPECT_EQ(store_.read(), "tok-123");
}

TEST_F(TokenStoreTest, ReadTrimsAndTreatsBlankAsNone) {
  const std::string dir = root_ + "/data/tembrinvpn";
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
  struct Case {
    const char* content;
    std::optional<std::string> want;
  } cases[] = {{"tok\n", "tok"}, {"  tok \r\n", "tok"}, {" \n\t", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    ASSERT_TRUE(g_file_set_contents((dir + "/token").c_str(), c.content, -1, nullptr));
    EXPECT_EQ(store_.read(), c.want) << '"' << c.content << '"';
  }
  ASSERT_EQ(g_unlink((dir + "/token").c_str()), 0);
  EXPECT_EQ(store_.read(), std::nullopt) << "missing file";
}

TEST_F(TokenStoreTest, WritingNoneDeletesTheFileAndKeepsTheFolder) {
  ASSERT_TRUE(store_.write("tok"));
  ASSERT_TRUE(store_.write(std::nullopt));
  EXPECT_EQ(store_.read(), std::nullopt);
  EXPECT_TRUE(g_file_test((root_ + "/data/tembrinvpn").c_str(), G_FILE_TEST_IS_DIR));
  store_.remove();  // nothing left to remove: no failure
}

TEST_F(TokenStoreTest, WriteFailureReachesTheCaller) {
  // The data home is a file: the folder cannot be made.
  ASSERT_TRUE(g_file_set_contents((root_ + "/data").c_str(), "", -1, nullptr));
  tvpn::Status st = store_.write("tok");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find(root_ + "/data/tembrinvpn"), std::string::npos) << st.error().message;
}

}  // namespace
