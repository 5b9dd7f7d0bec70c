#include "service/net/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace tvpn {
namespace {

Status writeAll(int fd, const std::string& path, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void syncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Status writeFileInPlace(const std::string& path, const std::string& content, mode_t mode) {
  // Created files get exactly `mode`, whatever the umask says.
  bool created = true;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid() && errno == EEXIST) {
    created = false;
    fd.reset(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  }
  if (!fd.valid()) return osError("open", path, errno);
  if (created) ::fchmod(fd.get(), mode);
  return writeAll(fd.get(), path, content);
}

Status writeNewFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
  std::string dir = folderOf(path);
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return osError("create", tmpl, errno);
  std::string tmp = name.data();
  auto fail = [&](Error e) -> Status {
    ::unlink(tmp.c_str());
    return e;
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(osError("chmod", tmp, errno));
  if (Status w = writeAll(fd.get(), tmp, content); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(osError("sync", tmp, errno));
  fd.reset();
  int err = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (err == EINVAL) {
    // A file system without no-replace renames: a hard link refuses to
    // replace as well.
    err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err == 0) ::unlink(tmp.c_str());
  }
  if (err == EEXIST) {
    ::unlink(tmp.c_str());
    err = 0;
  }
  if (err != 0) return fail(osError("rename", tmp, err));
  syncFolder(dir);
  return {};
}

}  // namespace tvpn
