#include "proxy/inbound/tun_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "proxy/inbound/tun_netlink.h"

namespace tvpn::proxy {
namespace {

std::string reason(int err) {
  std::string text = std::strerror(err);
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Result<std::unique_ptr<TunDevice>> TunDevice::open(const TunSettings& settings, const TunDeviceOptions& options) {
  if (settings.name.empty() || settings.name.size() >= IFNAMSIZ) {
    return errorf("interface name %q: must have 1 to %d characters", settings.name, IFNAMSIZ - 1);
  }
  // TUNSETIFF would attach to an existing persistent device of that name
  // rather than fail; we only ever use an interface we created.
  if (if_nametoindex(settings.name.c_str()) != 0) return errorf("interface %q already exists", settings.name);
  int fd = ::open(options.devicePath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errorf("open %s: %s", options.devicePath, reason(errno));
  std::unique_ptr<TunDevice> dev(new TunDevice(fd, settings.name));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(ifr.ifr_name, settings.name.data(), settings.name.size());
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) return errorf("create interface %q: %s", settings.name, reason(errno));
  Status s = dev->configure(settings, options);
  if (!s) return s.error();
  return dev;
}

Status TunDevice::configure(const TunSettings& settings, const TunDeviceOptions& options) {
  unsigned offload = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
  offloads_ = ioctl(fd_, TUNSETOFFLOAD, offload) == 0;
  if (!offloads_) ioctl(fd_, TUNSETOFFLOAD, 0u);
  ifindex_ = int(if_nametoindex(name_.c_str()));
  if (ifindex_ == 0) return errorf("interface %q: %s", name_, reason(errno));
  auto nl = TunNetlink::open();
  if (!nl) return nl.error();
  if (Status s = (*nl)->setLink(ifindex_, settings.mtu, options.txQueueLen, true); !s) {
    return errorf("interface %q: %w", name_, s.error());
  }
  for (const IpNetwork& g : settings.gateway) {
    if (Status s = (*nl)->addAddress(ifindex_, g); !s) return errorf("address %s/%d: %w", g.base.text(), g.prefix, s.error());
  }
  for (const IpNetwork& r : settings.routes) {
    if (Status s = (*nl)->addRoute(ifindex_, r); !s) return errorf("route %s/%d: %w", r.base.text(), r.prefix, s.error());
  }
  return {};
}

TunDevice::~TunDevice() { ::close(fd_); }

}  // namespace tvpn::proxy
