#pragma once
// External programs (nft, resolvectl) run without a shell: found on the
// search path, an optional script on standard input, standard output and
// standard error collected together, waited for within a time limit.
//
// A run ends when the program exits, or when the limit passes or the output
// grows past kCommandOutputLimit. The program runs in a process group of its
// own, and at the end of every run that group is killed and the program
// reaped: a hung program, and anything it left running with our pipes, never
// outlives the run nor keeps the service waiting.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tvpn {

// Generous for nft and resolvectl, which answer in well under a second.
inline constexpr std::chrono::milliseconds kCommandTimeLimit{10000};
inline constexpr size_t kCommandOutputLimit = 16 << 20;

struct CommandRun {
  // Why the run did not succeed: the program could not be started, ended
  // with "exit status N", was ended by a signal, gave "no answer after 10 s"
  // or wrote "more than 16 MiB of output". Empty on exit status 0.
  std::optional<Error> failure;
  std::string output;
};

// The full path of an executable regular file called `name` in one of the
// folders of PATH, or empty text.
std::string findProgram(std::string_view name);

// Runs argv[0] (looked up with findProgram) with the remaining arguments.
CommandRun runCommand(const std::vector<std::string>& argv, std::string_view input = {},
                      std::chrono::milliseconds limit = kCommandTimeLimit);

}  // namespace tvpn
