#pragma once
// The backend's bearer token between runs: one file under the user's data
// home that only the user can read.
#include <optional>
#include <string>

#include "common/result.h"

namespace tvpn {

class TokenStore {
 public:
  // The stored token, trimmed; none when missing, unreadable or blank.
  std::optional<std::string> read() const;
  // Stores the token (none deletes it). The folder is mode 700 and the file
  // mode 600 before any byte of the token is written.
  Status write(const std::optional<std::string>& token) const;
  // Removes the file; failures are ignored, the folder stays.
  void remove() const;

  // <data home>/tembrinvpn/token
  static std::string _file();
};

}  // namespace tvpn
