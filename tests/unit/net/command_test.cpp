// Running external programs without a shell.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tvpn
