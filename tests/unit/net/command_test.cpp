// Running external programs without a shell.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "service/net/command.h"

namespace tvpn {
namespace {

TEST(RunCommand, ScriptOnStandardInputAndOutputCollected) {
  CommandRun run = runCommand({"cat"}, "add table inet x\n");
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.output, "add table inet x\n");

  // Standard error lands in the same text, in order.
  run = runCommand({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.failure->message, "exit status 3");
  EXPECT_EQ(run.output, "out\nerr\n");
}

TEST(RunCommand, LargeScriptsNeitherBlockNorKill) {
  std::string big(4 << 20, 'x');
  CommandRun run = runCommand({"cat"}, big);
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.output.size(), big.size());
  // A program that ends without reading its input.
  run = runCommand({"true"}, big);
  EXPECT_FALSE(run.failure);
}

TEST(RunCommand, MissingProgram) {
  CommandRun run = runCommand({"tvpn-no-such-program"});
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.failure->message, "tvpn-no-such-program: not found on the search path");
  EXPECT_EQ(findProgram("tvpn-no-such-program"), "");
  EXPECT_NE(findProgram("sh"), "");
}

int openDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dir && ::readdir(dir)) ++count;
  if (dir) ::closedir(dir);
  return count;
}

// Reaps what the runs left to this process; false while something still runs
// after a generous wait.
bool nothingLeft() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid < 0 && errno == ECHILD) return true;
    if (pid > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Programs that do not end, or do not let go of their output: each run ends
// within its limit and leaves neither a process nor a descriptor behind.
TEST(RunCommand, EveryRunEndsAndLeavesNothingBehind) {
  using std::chrono::milliseconds;
  std::string yes;
  for (size_t i = 0; i < kCommandOutputLimit / 2; ++i) yes += "y\n";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    milliseconds limit;
    std::string failure;  // empty: success
    std::optional<std::string> output;  // empty: how much arrives depends on the load
  } cases[] = {
      {"exits at once", {"sh", "-c", "echo out"}, kCommandTimeLimit, "", "out\n"},
      {"hangs", {"sleep", "100"}, milliseconds(300), "no answer after 300 ms", ""},
      {"closes its output and runs on", {"sh", "-c", "exec >&- 2>&-; exec sleep 100"}, milliseconds(300),
       "no answer after 300 ms", ""},
      // A bound per wait, renewed by every line, would never run out.
      {"keeps writing", {"sh", "-c", "while :; do echo x; sleep 0.05; done"}, milliseconds(1000),
       "no answer after 1 s", std::nullopt},
      // Its end is the end of the run: the output is not waited for.
      {"exits leaving a child on its output", {"sh", "-c", "echo started; sleep 100 &"}, milliseconds(30000), "",
       "started\n"},
      {"writes without end", {"yes"}, milliseconds(30000), "more than 16 MiB of output", yes},
  };
  // Whatever a run leaves running becomes a child of this process, where
  // nothingLeft() sees it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = openDescriptors();
    auto start = std::chrono::steady_clock::now();
    CommandRun run = runCommand(c.argv, {}, c.limit);
    // A run that succeeds has not waited for the limit.
    if (c.failure.empty()) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit);
    }
    EXPECT_EQ(run.failure ? run.failure->message : "", c.failure);
    if (c.output) {
      EXPECT_TRUE(run.output == *c.output) << run.output.size() << " bytes: " << run.output.substr(0, 100);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(nothingLeft());
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tvpn
