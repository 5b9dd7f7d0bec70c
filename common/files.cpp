/*
 * Reads files, creates folders and replaces a file through a temporary neighbour. A replacement
 * runs in a fixed order: the temporary file gets its mode, its content and a sync, then is renamed
 * over the target, and last the folder is synced. System call errors are built from errno before
 * another call can change it.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace tvpn {

Result<std::string> readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return osError("open", path, errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", path, errno);
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

Status writeAll(int fd, std::string_view content, std::string_view path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    // A write may take only part: of 10 bytes with 4 accepted, the next round sends the remaining
    // 6.
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

std::string folderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

void syncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

Status makeDirs(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.find_last_of('/');
  // Parents come first: if none of /a/b/c exists, the calls descend to /a, where the slash at
  // index 0 ends the recursion.
  if (slash != std::string::npos && slash > 0) {
    if (Status parent = makeDirs(dir.substr(0, slash), mode); !parent) return parent;
  }
  // EEXIST is accepted because the folder may have appeared since the stat. The chmod follows
  // because the umask cuts the mode given to mkdir.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return osError("mkdir", dir, errno);
  if (::chmod(dir.c_str(), mode) != 0) return osError("chmod", dir, errno);
  return {};
}

Result<std::string> writeTempBeside(const std::string& path, std::string_view content, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  // mkostemp creates the file exclusively: a link planted under the name is
  // never followed.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return osError("create", path + ".XXXXXX", errno);
  Status st;
  if (::fchmod(fd.get(), mode) != 0) st = osError("chmod", temp, errno);
  // Each step runs only while st is still good, so the first error is the one returned.
  if (st) st = writeAll(fd.get(), content, temp);
  if (st && ::fsync(fd.get()) != 0) st = osError("sync", temp, errno);
  // release() takes the descriptor from its owner, so it is not closed twice. The close runs even
  // after an earlier failure, whose error is kept.
  if (::close(fd.release()) != 0 && errno != EINTR && st) st = osError("close", temp, errno);
  if (!st) {
    ::unlink(temp.c_str());
    return st.error();
  }
  return temp;
}

Status replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  Result<std::string> temp = writeTempBeside(path, content, mode);
  if (!temp) return temp.error();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    // The error is built before unlink, which can overwrite errno.
    Error failed = osError("rename", *temp, errno);
    ::unlink(temp->c_str());
    return failed;
  }
  // The rename itself lasts only once the folder is synced.
  syncFolder(folderOf(path));
  return {};
}

}  // namespace tvpn
