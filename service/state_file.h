#pragma once
// Files of the service's state directory. Every write goes to a temporary
// file in the same folder, is synced and renamed into place, so a crash or a
// full disk never leaves half a file where the old one was.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace tvpn {

// Replaces `dir`/`name` with `content`, file mode `mode`; the folder is made
// (mode 0755) when missing.
Status writeStateFile(const std::string& dir, std::string_view name, std::string_view content, mode_t mode);

}  // namespace tvpn
