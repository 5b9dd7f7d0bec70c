#pragma once
// The TUN interface: created on open, gone when the object is destroyed.
//
// The device is not persistent, so the kernel removes the interface, and
// with it its addresses and routes, when the last descriptor closes: a
// crashed process leaves no route behind. Every step after the creation
// that fails closes the descriptor again, so a failed open leaves nothing.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "proxy/config/tun_settings.h"

namespace tvpn::proxy {

struct TunDeviceOptions {
  // The default of 500 dropped packets under load at MTU 1500.
  int txQueueLen = 5000;
  std::string devicePath = "/dev/net/tun";
};

class TunDevice {
 public:
  // Creates and configures the interface. Errors carry the kernel's reason.
  static Result<std::unique_ptr<TunDevice>> open(const TunSettings& settings, const TunDeviceOptions& options = {});
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  // Non-blocking; every packet is preceded by a virtio-net header.
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  int ifindex() const { return ifindex_; }
  // True when the kernel took our offloads (checksum, TSO4/6): packets may
  // then be GSO super-packets and carry partial checksums.
  bool offloads() const { return offloads_; }

 private:
  TunDevice(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status configure(const TunSettings& settings, const TunDeviceOptions& options);

  int fd_;
  std::string name_;
  int ifindex_ = 0;
  bool offloads_ = false;
};

}  // namespace tvpn::proxy
