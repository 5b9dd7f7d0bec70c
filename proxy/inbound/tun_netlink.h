#pragma once
// The few rtnetlink requests the TUN inbound needs, in-process through
// libmnl: link settings, addresses, routes. Each request waits for the
// kernel's acknowledgement; a refusal comes back as the kernel's reason
// (its extended message when it gives one, else the errno text).
#include <memory>
#include <string>

#include "common/result.h"
#include "proxy/net/address.h"

struct mnl_socket;

namespace tvpn::proxy {

class TunNetlink {
 public:
  static Result<std::unique_ptr<TunNetlink>> open();
  ~TunNetlink();

  Status setLink(int ifindex, int mtu, int txQueueLen, bool up);
  // IPv6 addresses are added without duplicate-address detection.
  Status addAddress(int ifindex, const IpNetwork& address);
  Status addRoute(int ifindex, const IpNetwork& destination);

 private:
  explicit TunNetlink(mnl_socket* s) : sock_(s) {}
  Status request(void* message);

  mnl_socket* sock_;
  unsigned seq_ = 1;
};

}  // namespace tvpn::proxy
