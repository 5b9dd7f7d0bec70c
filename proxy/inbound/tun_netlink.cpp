#include "proxy/inbound/tun_netlink.h"

#include <libmnl/libmnl.h>
#include <net/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/format.h"

namespace tvpn::proxy {
namespace {

nlmsghdr* header(std::vector<char>& buf, uint16_t type, uint16_t flags) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
  return nlh;
}

// The kernel's extended message of an error acknowledgement, if any.
std::string extendedMessage(const nlmsghdr* nlh) {
  // We ask for capped acknowledgements: the attributes follow the error.
  if (!(nlh->nlmsg_flags & NLM_F_ACK_TLVS) || !(nlh->nlmsg_flags & NLM_F_CAPPED)) return "";
  std::string msg;
  mnl_attr_parse(
      nlh, sizeof(nlmsgerr),
      [](const nlattr* attr, void* data) {
        if (mnl_attr_get_type(attr) == NLMSGERR_ATTR_MSG && mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) == 0) {
          *static_cast<std::string*>(data) = mnl_attr_get_str(attr);
        }
        return MNL_CB_OK;
      },
      &msg);
  return msg;
}

}  // namespace

Result<std::unique_ptr<TunNetlink>> TunNetlink::open() {
  mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!s) return errorf("netlink: %s", std::strerror(errno));
  int on = 1;
  mnl_socket_setsockopt(s, NETLINK_EXT_ACK, &on, sizeof on);
  mnl_socket_setsockopt(s, NETLINK_CAP_ACK, &on, sizeof on);
  if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
    Error e = errorf("netlink: %s", std::strerror(errno));
    mnl_socket_close(s);
    return e;
  }
  return std::unique_ptr<TunNetlink>(new TunNetlink(s));
}

TunNetlink::~TunNetlink() { mnl_socket_close(sock_); }

Status TunNetlink::request(void* message) {
  auto* nlh = static_cast<nlmsghdr*>(message);
  nlh->nlmsg_seq = seq_++;
  if (mnl_socket_sendto(sock_, nlh, nlh->nlmsg_len) < 0) return errorf("%s", std::strerror(errno));
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(sock_, buf.data(), buf.size());
    if (n < 0) return errorf("%s", std::strerror(errno));
    auto* reply = reinterpret_cast<nlmsghdr*>(buf.data());
    int len = int(n);
    for (; mnl_nlmsg_ok(reply, len); reply = mnl_nlmsg_next(reply, &len)) {
      if (reply->nlmsg_seq != nlh->nlmsg_seq || reply->nlmsg_type != NLMSG_ERROR) continue;
      if (reply->nlmsg_len < mnl_nlmsg_size(sizeof(nlmsgerr))) return errorf("short netlink reply");
      int err = -static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(reply))->error;
      if (err == 0) return {};
      std::string why = extendedMessage(reply);
      std::string text = std::strerror(err);
      for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
      return why.empty() ? errorf("%s", text) : errorf("%s (%s)", text, why);
    }
  }
}

Status TunNetlink::setLink(int ifindex, int mtu, int txQueueLen, bool up) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = header(buf, RTM_NEWLINK, 0);
  auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = ifindex;
  ifi->ifi_change = IFF_UP;
  ifi->ifi_flags = up ? IFF_UP : 0;
  mnl_attr_put_u32(nlh, IFLA_MTU, uint32_t(mtu));
  mnl_attr_put_u32(nlh, IFLA_TXQLEN, uint32_t(txQueueLen));
  return request(nlh);
}

Status TunNetlink::addAddress(int ifindex, const IpNetwork& address) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = header(buf, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
  ifa->ifa_family = uint8_t(address.base.family);
  ifa->ifa_prefixlen = uint8_t(address.prefix);
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  ifa->ifa_index = unsigned(ifindex);
  bool v6 = address.base.family == AF_INET6;
  ifa->ifa_flags = v6 ? IFA_F_NODAD : 0;
  mnl_attr_put(nlh, IFA_LOCAL, address.base.size(), address.base.bytes.data());
  mnl_attr_put(nlh, IFA_ADDRESS, address.base.size(), address.base.bytes.data());
  if (v6) mnl_attr_put_u32(nlh, IFA_FLAGS, IFA_F_NODAD);
  return request(nlh);
}

Status TunNetlink::addRoute(int ifindex, const IpNetwork& destination) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = header(buf, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  bool v6 = destination.base.family == AF_INET6;
  rtm->rtm_family = uint8_t(destination.base.family);
  rtm->rtm_dst_len = uint8_t(destination.prefix);
  rtm->rtm_table = RT_TABLE_MAIN;
  rtm->rtm_protocol = RTPROT_STATIC;
  rtm->rtm_scope = v6 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  rtm->rtm_type = RTN_UNICAST;
  mnl_attr_put(nlh, RTA_DST, destination.base.size(), destination.base.bytes.data());
  mnl_attr_put_u32(nlh, RTA_OIF, uint32_t(ifindex));
  return request(nlh);
}

}  // namespace tvpn::proxy
