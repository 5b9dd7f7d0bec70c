#pragma once
// A stop signal: closed at most once, never carries a value, and can be
// waited on with poll() beside other descriptors.
#include <atomic>

#include "common/unique_fd.h"

namespace tvpn {

class StopSignal {
 public:
  StopSignal();
  void close();
  bool closed() const { return closed_.load(); }
  // Readable once the signal is closed.
  int fd() const { return event_.get(); }

 private:
  UniqueFd event_;
  std::atomic<bool> closed_{false};
};

}  // namespace tvpn
