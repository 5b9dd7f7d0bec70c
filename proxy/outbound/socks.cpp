#include "proxy/outbound/socks.h"

#include <arpa/inet.h>

#include "common/format.h"
#include "proxy/inbound/socks_session.h"
#include "proxy/outbound/proxy_outbound.h"

namespace tvpn::proxy {
namespace {

class Socks5Client : public HandshakeProtocol {
 public:
  Socks5Client(const ProxyServer& server, const Destination& to) : server_(server), to_(to) {}

  std::string opening() override {
    if (server_.user.empty()) return std::string("\x05\x01\x00", 3);
    return std::string("\x05\x02\x00\x02", 4);
  }

  Verdict onData(std::string& in, std::string& out, DialFailure& failure) override {
    switch (phase_) {
      case Phase::Method: {
        if (in.size() < 2) return Verdict::NeedMore;
        uint8_t method = static_cast<uint8_t>(in[1]);
        in.erase(0, 2);
        if (method == 0x02 && !server_.user.empty()) {
          out += '\x01';
          out += static_cast<char>(server_.user.size());
          out += server_.user;
          out += static_cast<char>(server_.pass.size());
          out += server_.pass;
          phase_ = Phase::Auth;
          return Verdict::NeedMore;
        }
        if (method != 0x00) return fail(failure, DialError::General, "socks server: no acceptable authentication");
        return request(out);
      }
      case Phase::Auth: {
        if (in.size() < 2) return Verdict::NeedMore;
        bool ok = in[1] == 0;
        in.erase(0, 2);
        if (!ok) return fail(failure, DialError::General, "socks server: authentication failed");
        return request(out);
      }
      case Phase::Reply: {
        // VER REP RSV ATYP BND.ADDR BND.PORT
        if (in.size() < 5) return Verdict::NeedMore;
        uint8_t rep = static_cast<uint8_t>(in[1]);
        uint8_t atyp = static_cast<uint8_t>(in[3]);
        size_t addr = atyp == 1 ? 4 : atyp == 4 ? 16 : atyp == 3 ? 1 + static_cast<uint8_t>(in[4]) : 0;
        if (rep == 0 && addr == 0) return fail(failure, DialError::General, "socks server: bad reply");
        if (rep != 0) return fail(failure, errorOfReply(rep), format("socks server: reply %d", rep));
        if (in.size() < 4 + addr + 2) return Verdict::NeedMore;
        in.erase(0, 4 + addr + 2);
        return Verdict::Open;
      }
    }
    return Verdict::Fail;
  }

 private:
  enum class Phase { Method, Auth, Reply };

  Verdict request(std::string& out) {
    out += std::string("\x05\x01\x00", 3);
    std::string host = proxyTargetHost(to_);
    auto ip = to_.domain.empty() ? to_.ip : std::nullopt;
    if (ip) {
      out += ip->family == AF_INET ? '\x01' : '\x04';
      out.append(reinterpret_cast<const char*>(ip->bytes.data()), ip->size());
    } else {
      out += '\x03';
      out += static_cast<char>(std::min<size_t>(host.size(), 255));
      out += host.substr(0, 255);
    }
    out += static_cast<char>(to_.port >> 8);
    out += static_cast<char>(to_.port & 0xFF);
    phase_ = Phase::Reply;
    return Verdict::NeedMore;
  }

  static DialError errorOfReply(uint8_t rep) {
    for (auto e : {DialError::Blocked, DialError::NetUnreachable, DialError::HostUnreachable, DialError::Refused,
                   DialError::TimedOut})
      if (socksReplyCode(e) == rep) return e;
    return DialError::General;
  }

  static Verdict fail(DialFailure& failure, DialError kind, std::string message) {
    failure = {kind, std::move(message)};
    return Verdict::Fail;
  }

  ProxyServer server_;
  Destination to_;
  Phase phase_ = Phase::Method;
};

}  // namespace

Result<std::unique_ptr<Outbound>> createSocksOutbound(const OutboundConfig& config, Runtime& runtime) {
  return makeProxyOutbound(runtime, settingsAs<ProxySettings>(config.settings),
                           [](const ProxyServer& s, const Destination& to) {
                             return std::make_unique<Socks5Client>(s, to);
                           });
}

}  // namespace tvpn::proxy
