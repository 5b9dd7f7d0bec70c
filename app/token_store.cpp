#include "app/token_store.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/format.h"
#include "common/os_error.h"
#include "toolkit/xdg.h"

namespace tvpn {
namespace {

std::string folder() { return toolkit::dataHome() + "/tembrinvpn"; }

}  // namespace

std::string TokenStore::_file() { return folder() + "/token"; }

std::optional<std::string> TokenStore::read() const {
  Result<std::string> contents = readWholeFile(_file());
  if (!contents) return std::nullopt;
  std::string token(g_strstrip(contents->data()));
  if (token.empty()) return std::nullopt;
  return token;
}

// The token goes to a new file in the folder, created with mode 600, and is
// then renamed over the old one: a reader sees the old token or the new one,
// never a half-written or wider-readable file.
Status TokenStore::write(const std::optional<std::string>& token) const {
  if (!token) {
    remove();
    return {};
  }
  const std::string dir = folder();
  if (Status made = makeDirs(dir, 0700); !made) return errorf("create %s: %w", dir, made.error());
  if (::chmod(dir.c_str(), 0700) != 0) return osError("chmod", dir, errno);
  return replaceFile(_file(), *token, 0600);
}

void TokenStore::remove() const { (void)::unlink(_file().c_str()); }

}  // namespace tvpn
