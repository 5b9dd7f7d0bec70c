#pragma once
// Reading one line and writing one reply on a non-blocking socket, both
// against one fixed deadline.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvpn {

using Deadline = std::chrono::steady_clock::time_point;

struct LineRead {
  enum class End { Line, Eof, Limit, Timeout, Failed };
  std::string bytes;  // up to and including the first line feed
  End end = End::Eof;
  int err = 0;        // errno when end is Failed
  // Why the read stopped short of a line, in words.
  std::string errorText() const;
};

// Reads through a limit of `limit` bytes in total, in blocks of 64 KiB, up
// to and including the first line feed; bytes after it are dropped.
LineRead readLine(int fd, Deadline deadline, size_t limit);

// Writes all of `data` before the deadline (nothing once it has passed);
// never raises SIGPIPE.
Status writeAll(int fd, std::string_view data, Deadline deadline);

// Closing a socket with unread bytes resets the connection, and the peer may
// then lose a reply it has not read yet. When bytes are pending this ends
// the sending side and reads and drops input until the peer closes or the
// deadline passes.
void drainBeforeClose(int fd, Deadline deadline);

}  // namespace tvpn
