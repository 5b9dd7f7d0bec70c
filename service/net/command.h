#pragma once
// External programs (nft, resolvectl) run without a shell: found on the
// search path, an optional script on standard input, standard output and
// standard error collected together, waited for to the end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tvpn {

struct CommandRun {
  // Why the run did not succeed: the program could not be started, ended
  // with "exit status N", or was ended by a signal. Empty on exit status 0.
  std::optional<Error> failure;
  std::string output;
};

// The full path of an executable regular file called `name` in one of the
// folders of PATH, or empty text.
std::string findProgram(std::string_view name);

// Runs argv[0] (looked up with findProgram) with the remaining arguments.
CommandRun runCommand(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace tvpn
