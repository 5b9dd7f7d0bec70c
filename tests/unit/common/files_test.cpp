// Whole-file reads and replacing writes on a fresh folder: exact modes under
// any umask, nothing left behind on failure, reads longer than one buffer.
#include "common/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tvpn {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvpn-files.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    ::umask(savedUmask_);
    fs::remove_all(root_);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename());
    return names;
  }

  std::string root_;
  mode_t savedUmask_ = ::umask(022);
};

TEST_F(FilesTest, ModesAreExactWhateverTheUmask) {
  struct Case {
    mode_t umask, dirMode, fileMode;
  } cases[] = {
      {0277, 0755, 0644},  // the umask alone would give 0500 and 0400
      {0077, 0755, 0640},
      {0000, 0700, 0600},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ + "/a");
    ::umask(c.umask);
    std::string dir = root_ + "/a/b/c";
    ASSERT_TRUE(makeDirs(dir, c.dirMode)) << std::oct << c.umask;
    ASSERT_TRUE(replaceFile(dir + "/f", "x", c.fileMode)) << std::oct << c.umask;
    for (const char* d : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(modeOf(root_ + d), c.dirMode) << std::oct << c.umask << d;
    EXPECT_EQ(modeOf(dir + "/f"), c.fileMode) << std::oct << c.umask;
  }
  // A folder that exists keeps its mode.
  ASSERT_EQ(::chmod((root_ + "/a").c_str(), 0711), 0);
  ASSERT_TRUE(makeDirs(root_ + "/a/b/new", 0700));
  EXPECT_EQ(modeOf(root_ + "/a"), 0711u);
}

TEST_F(FilesTest, ReadsBackWhatWasWrittenBeyondOneBuffer) {
  for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(200001)}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(replaceFile(root_ + "/f", content, 0600)) << size;
    Result<std::string> back = readWholeFile(root_ + "/f");
    ASSERT_TRUE(back) << size;
    EXPECT_TRUE(*back == content) << size << " bytes came back as " << back->size();
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(FilesTest, ReadErrorsNameTheStepAndThePath) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {root_ + "/missing", "open " + root_ + "/missing: no such file or directory"},
      {root_, "read " + root_ + ": is a directory"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = readWholeFile(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST_F(FilesTest, AFailedReplaceKeepsTheOldFileAndLeavesNoTemporary) {
  fs::create_directory(root_ + "/dir");
  ASSERT_TRUE(replaceFile(root_ + "/f", "old", 0600));
  // Writes past this size fail with EFBIG instead of a signal.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct Case {
    const char* what;
    std::string path, content, wantPrefix;
    bool smallFiles;
  } cases[] = {
      {"rename onto a folder", root_ + "/dir", "new", "rename " + root_ + "/dir.", false},
      {"write past the size limit", root_ + "/f", std::string(8192, 'n'), "write " + root_ + "/f.", true},
  };
  for (const Case& c : cases) {
    rlimit small = saved;
    small.rlim_cur = 4096;
    if (c.smallFiles) {
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    Status st = replaceFile(c.path, c.content, 0600);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().message.rfind(c.wantPrefix, 0), 0u) << c.what << ": " << st.error().message;
    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir", "f"})) << c.what;
    EXPECT_EQ(readWholeFile(root_ + "/f").value(), "old") << c.what;
  }
  ::signal(SIGXFSZ, SIG_DFL);
}

TEST(FilePaths, FolderAndJoin) {
  struct Case {
    std::string path, folder;
  } cases[] = {{"/var/lib/x", "/var/lib"}, {"/x", "/"}, {"x", "."}, {"a/b", "a"}, {"a/b/", "a/b"}};
  for (const Case& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
  EXPECT_EQ(joinPath("/state", "a.json"), "/state/a.json");
  EXPECT_EQ(joinPath("/state/", "a.json"), "/state/a.json");
}

}  // namespace
}  // namespace tvpn
