#pragma once
// Whole files, read in one go and written so that a crash or a full disk
// never leaves half a file where the old one was. Errors are in the system's
// words: "rename /var/lib/tembrinvpn/saved.json.Zq3xT1: no space left on
// device".
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace tvpn {

// The whole file, or the error of opening or reading it.
Result<std::string> readWholeFile(const std::string& path);

// All of `content` to `fd`, retrying after signals; errors name `path`.
Status writeAll(int fd, std::string_view content, std::string_view path);

// `dir` and `name` with one slash between them.
std::string joinPath(std::string_view dir, std::string_view name);

// The folder holding `path`: "." for a bare name, "/" for an entry of the root.
std::string folderOf(std::string_view path);

// Makes the entries of `dir` (a rename into it) last through a crash. Best
// effort: the data itself was synced before.
void syncFolder(const std::string& dir);

// Creates `dir` and its missing parents; each folder it creates gets exactly
// `mode`, whatever the umask says. Folders that exist are left as they are.
Status makeDirs(const std::string& dir, mode_t mode);

// Writes a complete, synced copy of `content` to a new file beside `path`,
// named `path` and six unpredictable characters, and returns that name. The
// file has exactly `mode` before its first byte; on failure it is removed.
Result<std::string> writeTempBeside(const std::string& path, std::string_view content, mode_t mode);

// Replaces `path` with `content`, mode exactly `mode`: readers see the old
// file or the new one whole, never a torn or wider-readable one. The folder
// must exist.
Status replaceFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace tvpn
