#pragma once
// Strict reverse-path filtering (rp_filter 1) on the physical interface
// drops the replies to the engine's own sockets once the tunnel's half-space
// routes exist: the best way back to every address is then the TUN, not the
// interface the replies arrive on, and connections hang instead of failing.
// While the tunnel is up we set that interface to loose mode (2), which
// keeps the spoofing check against any route; the destructor restores the
// value we found.
#include <memory>
#include <string>

namespace tvpn::proxy {

class LooseReversePath {
 public:
  // Null when nothing had to change (or the interface is unknown).
  // `root` is the sysctl folder, /proc/sys/net/ipv4/conf in production.
  static std::unique_ptr<LooseReversePath> apply(const std::string& iface,
                                                 const std::string& root = "/proc/sys/net/ipv4/conf");
  ~LooseReversePath();
  const std::string& interface() const { return iface_; }

 private:
  LooseReversePath(std::string path, std::string iface, std::string old)
      : path_(std::move(path)), iface_(std::move(iface)), old_(std::move(old)) {}
  std::string path_, iface_, old_;
};

}  // namespace tvpn::proxy
