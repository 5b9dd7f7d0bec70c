#include "service/net/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/unique_fd.h"
#include "service/os_error.h"

extern char** environ;

namespace tvpn {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Feeds the script and drains the output at the same time, so that neither
// side can fill a pipe and wait for the other.
void exchange(UniqueFd& in, UniqueFd& out, std::string_view input, std::string& output) {
  size_t written = 0;
  if (input.empty()) in.reset();
  char buf[16384];
  while (out.valid()) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}};
    int n = ::poll(fds, in.valid() ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (in.valid() && fds[1].revents) {
      // MSG_NOSIGNAL: a program that exits early must not kill us with
      // SIGPIPE; MSG_DONTWAIT: a full buffer must not stop the draining.
      ssize_t k = ::send(in.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) written += static_cast<size_t>(k);
      if ((k < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in.reset();
    }
    if (fds[0].revents) {
      ssize_t k = ::read(out.get(), buf, sizeof buf);
      if (k > 0) output.append(buf, static_cast<size_t>(k));
      else if (k == 0 || (errno != EINTR && errno != EAGAIN)) out.reset();
    }
  }
}

std::optional<Error> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return osError("wait", "", errno);
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return errorf("exit status %d", WEXITSTATUS(status));
  }
  return errorf("signal %d", WTERMSIG(status));
}

}  // namespace

std::string findProgram(std::string_view name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableFile(path) ? path : "";
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string path = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (isExecutableFile(path)) return path;
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

CommandRun runCommand(const std::vector<std::string>& argv, std::string_view input) {
  CommandRun run;
  if (argv.empty()) {
    run.failure = Error{"no program to run"};
    return run;
  }
  std::string path = findProgram(argv[0]);
  if (path.empty()) {
    run.failure = errorf("%s: not found on the search path", argv[0]);
    return run;
  }
  // Standard input is a socket so that writing to a program that already
  // ended fails with an error instead of a signal.
  int inPair[2], outPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
    run.failure = osError("socketpair", "", errno);
    return run;
  }
  UniqueFd inParent(inPair[0]), inChild(inPair[1]);
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    run.failure = osError("pipe", "", errno);
    return run;
  }
  UniqueFd outParent(outPipe[0]), outChild(outPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inChild.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outChild.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outChild.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling and an empty mask,
  // whatever the service set for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  inChild.reset();
  outChild.reset();
  if (rc != 0) {
    run.failure = osError("start", path, rc);
    return run;
  }
  exchange(inParent, outParent, input, run.output);
  run.failure = waitFor(pid);
  return run;
}

}  // namespace tvpn
