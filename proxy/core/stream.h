#pragma once
// A byte stream as the relay sees it: a kernel socket, or a stream that lives
// in user space (a WireGuard tunnel's TCP, a TLS layer). Everything here runs
// in the loop thread.
//
// Readiness is level-triggered: while interest in reading (writing) is on and
// the stream can read (write), the ready handler is called again and again;
// the handler reads or writes until it gets -EAGAIN.
#include <sys/types.h>

#include <functional>
#include <string>

#include "proxy/net/fd.h"

namespace tvpn::proxy {

class Stream {
 public:
  virtual ~Stream() = default;

  // The kernel socket behind the stream, or -1. When both sides of a relay
  // have one, the relay moves bytes with splice() and never calls read/write.
  // A layer may show its socket once it adds nothing more to the bytes
  // either way (its header exchange done); the relay asks again.
  virtual int kernelSocket() const { return -1; }
  // The kernel socket taken out of the stream, so that another loop can
  // carry it; the stream is spent then. Every stream with a kernelSocket()
  // gives it (it has nothing buffered and adds nothing to the bytes).
  virtual Fd takeSocket() { return {}; }

  // > 0 bytes moved, 0 end of stream (read only), or a negative errno
  // (-EAGAIN when it would block).
  virtual ssize_t read(void* buf, size_t len) = 0;
  virtual ssize_t write(const void* buf, size_t len) = 0;
  // Half-close: no more bytes will be written.
  virtual void shutdownWrite() = 0;

  // The handler gets (readable, writable, failed); failed means the stream
  // hung up or broke and will not recover.
  using ReadyHandler = std::function<void(bool readable, bool writable, bool failed)>;
  virtual void setReadyHandler(ReadyHandler handler) = 0;
  virtual void setInterest(bool read, bool write) = 0;

  // Why a stream in user space broke, when it knows better than an errno
  // (a server that refused a layer's request); empty otherwise.
  virtual std::string brokenReason() const { return {}; }
};

}  // namespace tvpn::proxy
