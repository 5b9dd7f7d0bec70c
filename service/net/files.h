#pragma once
// Small file operations with the service's error texts
// ("open /etc/resolv.conf: permission denied").
#include <string>
#include <sys/types.h>

#include "common/result.h"

namespace tvpn {

// Writes `content` over the file in place (truncating it), or creates it with
// exactly `mode` when it is missing.
Status writeFileInPlace(const std::string& path, const std::string& content, mode_t mode);

// Puts a complete, synced copy of `content` at `path` with `mode` unless a
// file already exists there: written to a temporary file in the same folder
// and renamed into place, so a crash never leaves a torn file behind and an
// existing file is never replaced. Finding one is success.
Status writeNewFileAtomic(const std::string& path, const std::string& content, mode_t mode);

}  // namespace tvpn
