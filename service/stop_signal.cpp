/*
 * Closing sets an atomic flag and then, for the first caller only, makes an eventfd readable.
 */
#include "service/stop_signal.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace tvpn {

StopSignal::StopSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::close() {
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(event_.get(), &one, sizeof one);
}

}  // namespace tvpn
