#include "proxy/inbound/socks.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/inbound/socks_session.h"

namespace tvpn::proxy {
namespace {

constexpr size_t kMaxSessions = 4096;  // beyond that new clients are closed at once

struct SocksInboundSettings : ProtocolSettings {};

class SocksInbound : public Inbound {
 public:
  SocksInbound(Runtime& runtime, SocketAddress address, std::string place)
      : runtime_(runtime), address_(address), place_(std::move(place)) {}

  Status start() override {
    Fd fd(::socket(address_.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errorf("%s: socket: %s", place_, std::strerror(errno));
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), address_.get(), address_.length) != 0 || ::listen(fd.get(), 512) != 0)
      return errorf("%s: listen %s: %s", place_, address_.text(), std::strerror(errno));
    auto w = runtime_.loop.watch(fd.get(), EPOLLIN, [this](uint32_t) { accept(); });
    if (!w) return within(place_, w.error());
    listener_ = std::move(fd);
    watch_ = std::move(*w);
    return {};
  }

 private:
  void accept() {
    for (int i = 0; i < 64; ++i) {
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client.valid()) return;
      if (sessions_.size() >= kMaxSessions) continue;
      auto session = std::make_unique<SocksSession>(runtime_, std::move(client),
                                                    [this](SocksSession* s) { sessions_.erase(s); });
      auto* raw = session.get();
      sessions_.emplace(raw, std::move(session));
      raw->start();
    }
  }

  Runtime& runtime_;
  SocketAddress address_;
  std::string place_;
  Fd listener_;
  Watch watch_;
  std::unordered_map<SocksSession*, std::unique_ptr<SocksSession>> sessions_;
};

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseSocksInbound(const Json& inbound) {
  auto settings = objectMember(inbound, "settings");
  if (!settings) return settings.error();
  auto auth = choiceMember(*settings, "auth", {"noauth"}, "noauth");
  if (!auth) return within("settings", auth.error());
  auto udp = flagMember(*settings, "udp", false);
  if (!udp) return within("settings", udp.error());
  if (*udp) return Error{"settings: udp: not supported"};
  if (!member(inbound, "port")) return Error{"port: missing"};
  auto listen = textMember(inbound, "listen", false, "127.0.0.1");
  if (!listen) return listen.error();
  if (!listen->empty() && !IpAddress::parse(*listen)) return errorf("listen: %q is not an IP address", *listen);
  return std::shared_ptr<const ProtocolSettings>(std::make_shared<SocksInboundSettings>());
}

Result<std::unique_ptr<Inbound>> createSocksInbound(const InboundConfig& config, Runtime& runtime) {
  // A missing "listen" means loopback: the engine never opens a proxy to the
  // network unless the document says so.
  auto ip = IpAddress::parse(config.listen.empty() ? "127.0.0.1" : config.listen);
  if (!ip) return errorf("listen: %q is not an IP address", config.listen);
  auto address = SocketAddress::from(*ip, config.port);
  return std::unique_ptr<Inbound>(
      std::make_unique<SocksInbound>(runtime, address, placeName("inbound", config.index, config.tag)));
}

}  // namespace tvpn::proxy
