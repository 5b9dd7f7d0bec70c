#include "netns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/format.h"
#include "service/net/command.h"
#include "service/net/dialer.h"
#include "service/net/endpoint.h"

namespace tvpn::testing {

NetNs::NetNs() {
  int fd = -1;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  if (fd < 0) ADD_FAILURE() << "cannot make a network namespace (run as root)";
  fd_.reset(fd);
  EnterNs inside(*this);
  must({"ip", "link", "set", "lo", "up"});
}

std::string NetNs::path() const { return format("/proc/%d/fd/%d", ::getpid(), fd_.get()); }

EnterNs::EnterNs(const NetNs& ns) : back_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  if (::setns(ns.fd(), CLONE_NEWNET) != 0) ADD_FAILURE() << "setns failed";
}

EnterNs::~EnterNs() { ::setns(back_.get(), CLONE_NEWNET); }

std::string must(const std::vector<std::string>& argv, const std::string& input) {
  CommandRun run = runCommand(argv, input);
  std::string line;
  for (const auto& a : argv) line += a + " ";
  if (run.failure) ADD_FAILURE() << line << ": " << run.failure->message << ": " << run.output;
  return run.output;
}

namespace {

UniqueFd boundSocket(const NetNs& ns, int type, const std::string& address, int port) {
  EnterNs inside(ns);
  sockaddr_storage sa;
  socklen_t len = socketAddress(*parseIpLiteral(address), port, sa);
  UniqueFd fd(::socket(sa.ss_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int zero = 0, one = 1;
  if (sa.ss_family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) ADD_FAILURE() << "bind " << address << " " << port;
  if (type == SOCK_STREAM) ::listen(fd.get(), 64);
  return fd;
}

}  // namespace

void EchoServer::tcp(const NetNs& ns, int port) { listeners_.push_back(boundSocket(ns, SOCK_STREAM, "::", port)); }
void EchoServer::udp(const NetNs& ns, const std::string& address, int port) {
  datagrams_.push_back(boundSocket(ns, SOCK_DGRAM, address, port));
}

void EchoServer::start() {
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  thread_ = std::thread([this] { loop(); });
}

EchoServer::~EchoServer() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  (void)::write(stop_.get(), &one, sizeof one);
  thread_.join();
}

void EchoServer::loop() {
  std::vector<UniqueFd> streams;
  char buf[2048];
  while (true) {
    std::vector<pollfd> fds{{stop_.get(), POLLIN, 0}};
    for (auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
    for (auto& d : datagrams_) fds.push_back({d.get(), POLLIN, 0});
    for (auto& s : streams) fds.push_back({s.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents) return;
    size_t i = 1;
    for (auto& l : listeners_) {
      if (fds[i++].revents) {
        int c = ::accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) streams.emplace_back(c);
      }
    }
    for (auto& d : datagrams_) {
      if (!fds[i++].revents) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(d.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) ::sendto(d.get(), buf, n, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    size_t first = i;
    for (size_t k = 0; k + first < fds.size(); ++k) {
      if (!fds[first + k].revents) continue;
      ssize_t n = ::read(streams[k].get(), buf, sizeof buf);
      if (n > 0) (void)::write(streams[k].get(), buf, n);
      else streams[k].reset();
    }
    std::erase_if(streams, [](const UniqueFd& s) { return !s.valid(); });
  }
}

Peer::Peer(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A group of its own: a server's workers go with it (nginx's would
  // outlive a killed master, holding whatever descriptors they inherited).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ) == 0) pid_ = pid;
  else ADD_FAILURE() << "cannot start " << argv[0];
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

Peer::~Peer() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool waitListening(const std::string& host, int port) {
  for (int i = 0; i < 100; ++i) {
    if (Dialer().dial(host, port, std::chrono::milliseconds(200))) return true;
    ::usleep(50'000);
  }
  return false;
}

namespace {

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

}  // namespace

std::string tcpTry(const std::string& host, int port, std::chrono::milliseconds limit) {
  auto conn = Dialer().dial(host, port, limit);
  if (!conn) return conn.error().message;
  if (::write(conn->get(), "ping", 4) != 4) return "write failed";
  char buf[8];
  if (!readable(conn->get(), 2000)) return "no echo";
  ssize_t n = ::read(conn->get(), buf, sizeof buf);
  return n == 4 && std::string(buf, 4) == "ping" ? "ok" : "bad echo";
}

std::string udpTry(const std::string& host, int port) {
  auto ip = parseIpLiteral(host);
  if (!ip) return "bad address";
  sockaddr_storage sa;
  socklen_t len = socketAddress(*ip, port, sa);
  UniqueFd fd(::socket(sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) return "connect failed";
  if (::send(fd.get(), "ping", 4, 0) != 4) return errno == ECONNREFUSED || errno == EPERM ? "refused" : "send failed";
  if (!readable(fd.get(), 3000)) return "silent";  // generous: a loaded machine is slow to answer
  char buf[8];
  ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
  if (n < 0) return errno == ECONNREFUSED || errno == EHOSTUNREACH ? "refused" : "recv failed";
  return "reply";
}

}  // namespace tvpn::testing
