#include "app/token_store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "toolkit/xdg.h"

namespace tvpn {
namespace {

std::string folder() { return toolkit::dataHome() + "/tembrinvpn"; }

Error systemError(const char* step, const std::string& path, int err) {
  return errorf("%s %s: %s", step, path, std::strerror(err));
}

Status writeAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", path, errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string TokenStore::_file() { return folder() + "/token"; }

std::optional<std::string> TokenStore::read() const {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(_file().c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string token(g_strstrip(contents));
  g_free(contents);
  if (token.empty()) return std::nullopt;
  return token;
}

// The token goes to a new file in the folder, created with mode 600 and set
// to it again, and is then renamed over the old one: a reader sees the old
// token or the new one, never a half-written or wider-readable file.
Status TokenStore::write(const std::optional<std::string>& token) const {
  if (!token) {
    remove();
    return {};
  }
  const std::string dir = folder();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return systemError("create", dir, errno);
  if (::chmod(dir.c_str(), 0700) != 0) return systemError("chmod", dir, errno);

  std::string temp = dir + "/token.XXXXXX";
  int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("create", temp, errno);
  Status st = ::fchmod(fd, 0600) == 0 ? Status() : Status(systemError("chmod", temp, errno));
  if (st) st = writeAll(fd, *token, temp);
  if (st && ::fsync(fd) != 0) st = systemError("flush", temp, errno);
  if (::close(fd) != 0 && st) st = systemError("close", temp, errno);
  const std::string file = _file();
  if (st && ::rename(temp.c_str(), file.c_str()) != 0) st = systemError("replace", file, errno);
  if (!st) ::unlink(temp.c_str());
  return st;
}

void TokenStore::remove() const { (void)::unlink(_file().c_str()); }

}  // namespace tvpn
