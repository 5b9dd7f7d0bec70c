#include "scripted_service.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tvpn::test {

ScriptedService::ScriptedService(Script script) : script_(std::move(script)) {
  char tmpl[] = "/tmp/tvpn-cli-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  path_ = dir_ + "/service.sock";
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path_.c_str());
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("listen");
  thread_ = std::thread([this] { serve(); });
}

ScriptedService::~ScriptedService() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  ::unlink(path_.c_str());
  ::rmdir(dir_.c_str());
}

std::vector<std::string> ScriptedService::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedService::serve() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
    }
    std::string answer = script_(line);
    if (!answer.empty()) (void)!::write(fd, answer.data(), answer.size());
    ::close(fd);
  }
}

}  // namespace tvpn::test
