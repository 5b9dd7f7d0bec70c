#include "toolkit/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/format.h"
#include "toolkit/xdg.h"

namespace toolkit {

using tvpn::errorf;
using tvpn::Json;
using tvpn::Status;

namespace {

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; the folders it creates are private to the user, because the
// store's own folder is among them on first use.
Status makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errorf("create %s: not a folder", dir);
  }
  if (dir != "/" && dir != ".") {
    if (Status parent = makeDirs(dirOf(dir)); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return errorf("create %s: %s", dir, std::strerror(errno));
  }
  return {};
}

Status writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status(tvpn::Error{std::strerror(errno)});
    done += static_cast<size_t>(n);
  }
  return {};
}

Status writeAtomically(const std::string& path, const std::string& text) {
  std::string dir = dirOf(path);
  if (Status made = makeDirs(dir); !made) return made;
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return errorf("write %s: %s", path, std::strerror(errno));
  Status wrote = writeAll(fd, text);
  if (wrote && ::fsync(fd) != 0) wrote = Status(tvpn::Error{std::strerror(errno)});
  ::close(fd);
  if (wrote && ::rename(tmp.c_str(), path.c_str()) != 0) {
    wrote = Status(tvpn::Error{std::strerror(errno)});
  }
  if (!wrote) {
    ::unlink(tmp.c_str());
    return errorf("write %s: %v", path, wrote.error());
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

std::string Preferences::pathFor(const std::string& appId) {
  return dataHome() + "/" + appId + "/preferences.json";
}

Preferences Preferences::open(std::string path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = tvpn::parseJson(text.str());
  if (!in.is_open() || !parsed || !parsed->is_object()) return Preferences(std::move(path), Json::object());
  return Preferences(std::move(path), std::move(*parsed));
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status Preferences::setBool(const std::string& key, bool value) {
  Json next = values_;
  next[key] = value;
  return replace(std::move(next));
}

Status Preferences::setString(const std::string& key, const std::string& value) {
  Json next = values_;
  next[key] = value;
  return replace(std::move(next));
}

Status Preferences::remove(const std::string& key) {
  if (!values_.contains(key)) return {};
  Json next = values_;
  next.erase(key);
  return replace(std::move(next));
}

Status Preferences::replace(Json next) {
  if (Status wrote = writeAtomically(path_, tvpn::dumpJson(next)); !wrote) return wrote;
  values_ = std::move(next);
  return {};
}

}  // namespace toolkit
