#include "service/net/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "common/os_error.h"
#include "common/unique_fd.h"

namespace tvpn {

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
  return writeAll(fd.get(), content, path);
}

Status writeNewFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
  Result<std::string> written = writeTempBeside(path, content, mode);
  if (!written) return written.error();
  const std::string& tmp = *written;
  int err = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (err == EINVAL) {
    // A file system without no-replace renames: a hard link refuses to
    // replace as well.
    err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err == 0) ::unlink(tmp.c_str());
  }
  if (err != 0) ::unlink(tmp.c_str());
  if (err == EEXIST) return {};
  if (err != 0) return osError("rename", tmp, err);
  syncFolder(folderOf(path));
  return {};
}

}  // namespace tvpn
