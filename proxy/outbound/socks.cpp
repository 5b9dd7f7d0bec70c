// The SOCKS5 client (CONNECT). It carries no UDP: many servers have no UDP
// ASSOCIATE, and the TUN path answers UDP (and moves DNS to TCP) for
// outbounds without it.
#include "proxy/outbound/socks.h"

#include "common/format.h"
#include "proxy/inbound/socks_session.h"
#include "proxy/outbound/proxy_outbound.h"
#include "proxy/outbound/socks_address.h"

namespace tvpn::proxy {
namespace {

constexpr uint8_t kConnect = 1;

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
        // VER REP RSV, then the bound address
        if (in.size() < 3) return Verdict::NeedMore;
        uint8_t rep = static_cast<uint8_t>(in[1]);
        if (rep != 0) return fail(failure, errorOfReply(rep), format("socks server: reply %d", rep));
        ParsedAddress bound;
        auto parsed = parseSocksAddress(
            std::span(reinterpret_cast<const uint8_t*>(in.data()) + 3, in.size() - 3), bound);
        if (parsed == AddressParse::NeedMore) return Verdict::NeedMore;
        if (parsed == AddressParse::Bad) return fail(failure, DialError::General, "socks server: bad reply");
        in.erase(0, 3 + bound.length);
        return Verdict::Open;
      }
    }
    return Verdict::Fail;
  }

 private:
  enum class Phase { Method, Auth, Reply };

  Verdict request(std::string& out) {
    out += '\x05';
    out += static_cast<char>(kConnect);
    out += '\x00';
    appendSocksAddress(out, to_);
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
