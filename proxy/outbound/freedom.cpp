#include "proxy/outbound/freedom.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/core/socket_stream.h"
#include "proxy/net/dialer.h"
#include "proxy/outbound/stream_settings.h"

namespace tvpn::proxy {
namespace {

struct FreedomSettings : ProtocolSettings {
  Families families = Families::Both;
};

// One unconnected socket per address family, made on first use; replies
// from any source come back to the session's owner.
class FreedomUdp : public UdpSession {
 public:
  FreedomUdp(Runtime& runtime, Families families, UdpReceive receive)
      : runtime_(runtime), families_(families), receive_(std::move(receive)) {}

  void send(const Destination& to, std::span<const uint8_t> payload) override {
    std::optional<IpAddress> ip = to.ip;
    if (!ip) {
      auto now = runtime_.dialer.resolver().immediate(to.domain, families_);
      if (now && *now) ip = now->value().front();
      if (!ip) return;  // names without an address of their own are not looked up per datagram
    }
    Socket* s = socketFor(*ip);
    if (!s) return;
    auto addr = SocketAddress::from(*ip, to.port);
    ::sendto(s->fd.get(), payload.data(), payload.size(), MSG_NOSIGNAL, addr.get(), addr.length);
  }

 private:
  struct Socket {
    Fd fd;
    Watch watch;
  };

  Socket* socketFor(const IpAddress& ip) {
    auto& slot = ip.family == AF_INET ? v4_ : v6_;
    if (slot) return slot.get();
    auto fd = runtime_.dialer.socketFor(ip, SOCK_DGRAM);
    if (!fd) return nullptr;
    auto s = std::make_unique<Socket>();
    s->fd = std::move(*fd);
    int raw = s->fd.get();
    auto w = runtime_.loop.watch(raw, EPOLLIN, [this, raw](uint32_t) { drain(raw); });
    if (!w) return nullptr;
    s->watch = std::move(*w);
    slot = std::move(s);
    return slot.get();
  }

  void drain(int fd) {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf_, sizeof buf_, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      auto sa = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), len);
      if (!sa) continue;
      Destination src;
      src.ip = sa->ip();
      src.port = sa->port();
      receive_(src, std::span<const uint8_t>(buf_, static_cast<size_t>(n)));
    }
  }

  Runtime& runtime_;
  Families families_;
  UdpReceive receive_;
  std::unique_ptr<Socket> v4_, v6_;
  uint8_t buf_[65536];
};

class Freedom : public Outbound {
 public:
  Freedom(Runtime& runtime, Families families) : runtime_(runtime), families_(families) {}

  std::unique_ptr<Dial> connectTcp(const Destination& to, DialCallback done) override {
    std::string host = to.ip ? to.ip->text() : to.domain;
    Families families = to.ip ? Families::Both : families_;
    return runtime_.dialer.connect(host, to.port, families, [this, done = std::move(done)](Fd fd, DialFailure f) {
      DialResult r;
      if (fd.valid()) r.stream = std::make_unique<SocketStream>(runtime_.loop, std::move(fd));
      else r.failure = std::move(f);
      done(std::move(r));
    });
  }

  bool carriesUdp() const override { return true; }

  Result<std::unique_ptr<UdpSession>> openUdp(UdpReceive receive) override {
    return std::unique_ptr<UdpSession>(std::make_unique<FreedomUdp>(runtime_, families_, std::move(receive)));
  }

 private:
  Runtime& runtime_;
  Families families_;
};

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseFreedom(const Json& outbound) {
  auto settings = objectMember(outbound, "settings");
  if (!settings) return settings.error();
  auto strategy = choiceMember(*settings, "domainStrategy", {"AsIs", "UseIP", "UseIPv4", "UseIPv6"}, "AsIs");
  if (!strategy) return within("settings", strategy.error());
  auto redirect = textMember(*settings, "redirect", false);
  if (!redirect || !redirect->empty()) return Error{"settings: redirect: not supported"};
  if (auto s = requirePlainTcp(outbound); !s) return s.error();
  auto out = std::make_shared<FreedomSettings>();
  if (*strategy == "UseIPv4") out->families = Families::V4;
  if (*strategy == "UseIPv6") out->families = Families::V6;
  return std::shared_ptr<const ProtocolSettings>(out);
}

Result<std::unique_ptr<Outbound>> createFreedom(const OutboundConfig& config, Runtime& runtime) {
  const auto& s = settingsAs<FreedomSettings>(config.settings);
  return std::unique_ptr<Outbound>(std::make_unique<Freedom>(runtime, s.families));
}

}  // namespace tvpn::proxy
