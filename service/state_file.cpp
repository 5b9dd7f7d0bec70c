/*
 * Makes the directory before replacing the file in it; if that fails, the file is not touched.
 */
#include "service/state_file.h"

#include "common/files.h"

namespace tvpn {

Status writeStateFile(const std::string& dir, std::string_view name, std::string_view content, mode_t mode) {
  if (Status made = makeDirs(dir, 0755); !made) return made;
  return replaceFile(joinPath(dir, name), content, mode);
}

}  // namespace tvpn
