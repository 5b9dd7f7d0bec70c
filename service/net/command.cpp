#include "service/net/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/os_error.h"
#include "common/unique_fd.h"

extern char** environ;

namespace tvpn {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

using Clock = std::chrono::steady_clock;

// How often the end of the program is checked for when the kernel gives no
// process descriptor to wait on.
constexpr int kExitCheckMs = 50;

// "10 s", or "300 ms" for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return format("%d s", limit.count() / 1000);
  return format("%d ms", limit.count());
}

// The started program, leader of its own process group. Until end() reaps
// it, its pid cannot be taken by another process, so signalling the group
// can never reach a stranger.
class Child {
 public:
  // The system call itself: the C library's wrapper lacks C linkage here.
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

  // Readable once the program has exited; -1 on kernels without it.
  int exitFd() const { return pidfd_.get(); }

  bool exited() const {
    siginfo_t info{};
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno != EINTR) return true;  // nothing left to wait for: end() says why
    }
    return info.si_pid != 0;
  }

  // Kills what is left of the group (all of it when the program still runs)
  // and reaps the program: its exit status, or why it did not succeed.
  std::optional<Error> end() const {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return osError("wait", "", errno);
    }
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 0) return std::nullopt;
      return errorf("exit status %d", WEXITSTATUS(status));
    }
    return errorf("signal %d", WTERMSIG(status));
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
};

// Appends what the pipe holds and closes it at its end. False once the
// output has grown past the limit; what is kept is cut there.
bool readOutput(UniqueFd& out, std::string& output) {
  char buf[16384];
  ssize_t k = ::read(out.get(), buf, sizeof buf);
  if (k > 0) output.append(buf, static_cast<size_t>(k));
  else if (k == 0 || (errno != EINTR && errno != EAGAIN)) out.reset();
  if (output.size() <= kCommandOutputLimit) return true;
  output.resize(kCommandOutputLimit);
  return false;
}

// Sends what standard input takes of the rest of the script, and closes it
// once all is sent or the program stopped reading.
void feedInput(UniqueFd& in, std::string_view input, size_t& written) {
  // MSG_NOSIGNAL: a program that exits early must not kill us with SIGPIPE;
  // MSG_DONTWAIT: a full buffer must not stop the draining.
  ssize_t k = ::send(in.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (k > 0) written += static_cast<size_t>(k);
  if ((k < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in.reset();
}

// Feeds the script and drains the output at the same time, so that neither
// side can fill a pipe and wait for the other, until the program has exited
// and what it wrote has been read. Output that something it started keeps
// open is not waited for. Returns why the run was cut short, if it was.
std::optional<Error> exchange(const Child& child, UniqueFd& in, UniqueFd& out, std::string_view input,
                              std::string& output, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  size_t written = 0;
  if (input.empty()) in.reset();
  bool exited = false;
  while (true) {
    if (!exited && child.exited()) {
      exited = true;
      in.reset();
    }
    if (exited && !out.valid()) return std::nullopt;
    long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && exited) return std::nullopt;
    if (left <= 0) return errorf("no answer after %s", limitText(limit));
    // Once the program has exited, only what the pipe already holds is read.
    long long cap = exited ? 0 : child.exitFd() < 0 ? kExitCheckMs : 1 << 30;
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {in.get(), POLLOUT, 0}, {child.exitFd(), POLLIN, 0}};
    int n = ::poll(fds, exited ? 2 : 3, static_cast<int>(std::min(left, cap)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("poll", "", errno);
    if (exited && n == 0) return std::nullopt;
    if (fds[1].revents) feedInput(in, input, written);
    if (fds[0].revents && !readOutput(out, output))
      return errorf("more than %d MiB of output", kCommandOutputLimit >> 20);
  }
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

CommandRun runCommand(const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds limit) {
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
  // A group of its own, so that what it starts can be ended with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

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
  Child child(pid);
  std::optional<Error> cut = exchange(child, inParent, outParent, input, run.output, limit);
  std::optional<Error> status = child.end();
  run.failure = cut ? cut : status;
  return run;
}

}  // namespace tvpn
