#include "proxy/outbound/stream_settings.h"

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/core/failed_dial.h"
#include "proxy/core/socket_stream.h"
#include "proxy/net/dialer.h"
#include "proxy/transport/grpc.h"
#include "proxy/transport/h2_stream.h"
#include "proxy/transport/http_header.h"
#include "proxy/transport/http_upgrade.h"
#include "proxy/transport/websocket.h"

namespace tvpn::proxy {
namespace {

struct NoSettings : TransportSettings {};

// "tcp": the header camouflage "none", or "http" (http_header.h).
Result<std::shared_ptr<const TransportSettings>> parseTcp(const Json& stream) {
  auto tcp = objectMember(stream, "tcpSettings");
  if (!tcp) return tcp.error();
  auto header = objectMember(*tcp, "header");
  if (!header) return within("tcpSettings", header.error());
  auto type = choiceMember(*header, "type", {"none", "http"}, "none");
  if (!type) return within("tcpSettings: header", type.error());
  if (*type == "none") return std::shared_ptr<const TransportSettings>(std::make_shared<NoSettings>());
  auto http = parseHttpHeader(*header);
  if (!http) return within("tcpSettings: header", http.error());
  return http;
}

constexpr Transport kTransports[] = {
    {"tcp", parseTcp, nullptr},
    {"raw", parseTcp, nullptr},
    {"ws", parseWebSocket, openWebSocket},
    {"httpupgrade", parseHttpUpgrade, openHttpUpgrade},
    {"http", parseH2, openH2, "h2"},
    {"h2", parseH2, openH2, "h2"},
    {"grpc", parseGrpc, openGrpc, "h2"},
};

// "sockopt": tuning of our own socket is ours to choose, but a mark or an
// interface would route the socket past the dialer that keeps it out of
// the tunnel, and a dialer proxy would send it through another outbound.
Status checkSockopt(const Json& stream) {
  auto sockopt = objectMember(stream, "sockopt");
  if (!sockopt) return sockopt.error();
  auto mark = integerMember(*sockopt, "mark", 0, 0x7fffffff, 0);
  if (!mark || *mark != 0) return Error{"sockopt: mark: not supported (the engine picks the interface)"};
  auto interface = textMember(*sockopt, "interface", false);
  if (!interface || !interface->empty())
    return Error{"sockopt: interface: not supported (the engine picks the interface)"};
  auto proxy = textMember(*sockopt, "dialerProxy", false);
  if (!proxy || !proxy->empty()) return Error{"sockopt: dialerProxy: not supported"};
  return {};
}

// "tcp" with the "http" header: the same network, with an opening.
constexpr Transport kTcpWithHttpHeader = {"tcp", parseTcp, openHttpHeader};

const Transport* findTransport(std::string_view network) {
  for (const auto& t : kTransports)
    if (t.network == network) return &t;
  return nullptr;
}

// One dial through the layers: TCP, TLS, the transport.
class LayeredDial : public Dial {
 public:
  LayeredDial(Runtime& runtime, const StreamSettings& settings, TlsClient* tls, tls13::RealityClient* reality,
              const ServerAddress& server, DialCallback done)
      : runtime_(runtime), settings_(settings), tls_(tls), server_(server), done_(std::move(done)) {
    step_ = runtime_.dialer.connect(server_.host, server_.port, Families::Both, [this, reality](Fd fd, DialFailure f) {
      if (!fd.valid()) return finish({nullptr, {}, f});
      auto tcp = std::make_unique<SocketStream>(runtime_.loop, std::move(fd));
      auto next = [this](DialResult r) {
        if (!r.ok()) return finish(std::move(r));
        overTransport(std::move(r.stream));
      };
      if (reality) return replace(reality->open(runtime_, std::move(tcp), next));
      if (!tls_) return overTransport(std::move(tcp));
      replace(tls_->open(runtime_, std::move(tcp), server_.host, next));
    });
  }

 private:
  void overTransport(std::unique_ptr<Stream> below) {
    if (!settings_.transport->open) return finish({std::move(below), {}, {}});
    const std::string& name = tls_ && !tls_->settings().serverName.empty() ? tls_->settings().serverName : server_.host;
    TransportTarget target{server_, name, tls_ != nullptr};
    replace(settings_.transport->open(runtime_, *settings_.transportSettings, target, std::move(below),
                                      [this](DialResult r) { finish(std::move(r)); }));
  }

  // Called from the previous step's callback, which may destroy its dial.
  void replace(std::unique_ptr<Dial> next) { step_ = std::move(next); }

  void finish(DialResult r) {
    auto done = std::move(done_);
    done(std::move(r));  // may destroy this
  }

  Runtime& runtime_;
  const StreamSettings& settings_;
  TlsClient* tls_;
  ServerAddress server_;
  DialCallback done_;
  std::unique_ptr<Dial> step_;
};

}  // namespace

Result<StreamSettings> parseStreamSettings(const Json& outbound) {
  auto stream = objectMember(outbound, "streamSettings");
  if (!stream) return stream.error();
  auto fail = [](const Error& e) { return within("streamSettings", e); };
  if (auto s = checkSockopt(*stream); !s) return fail(s.error());
  auto network = textMember(*stream, "network", false, "tcp");
  if (!network) return fail(network.error());
  StreamSettings out;
  out.transport = findTransport(*network);
  if (!out.transport) return fail(errorf("network: %q is not supported", *network));
  auto transport = out.transport->parse(*stream);
  if (!transport) return fail(transport.error());
  out.transportSettings = *transport;
  if (dynamic_cast<const HttpHeaderSettings*>(out.transportSettings.get())) out.transport = &kTcpWithHttpHeader;
  auto security = choiceMember(*stream, "security", {"none", "", "tls", "reality"}, "none");
  if (!security) return fail(security.error());
  if (*security == "reality") {
    // The real site's handshake is TLS straight over TCP: no transport
    // opening may come before or inside it.
    if (out.transport->open)
      return fail(Error{"security: \"reality\" goes only with network \"tcp\" or \"raw\" without a header"});
    auto reality = tls13::parseRealitySettings(*stream);
    if (!reality) return fail(reality.error());
    out.reality = std::move(*reality);
  }
  if (*security == "tls") {
    auto tls = parseTlsSettings(*stream);
    if (!tls) return fail(tls.error());
    out.tls = std::move(*tls);
    if (out.tls->alpn.empty() && !out.transport->alpn.empty()) out.tls->alpn = {std::string(out.transport->alpn)};
  }
  return out;
}

StreamDialer::StreamDialer(Runtime& runtime, StreamSettings settings, std::string place)
    : runtime_(runtime), settings_(std::move(settings)), place_(std::move(place)) {
  if (settings_.tls) tls_ = std::make_unique<TlsClient>(*settings_.tls, place_);
  if (settings_.reality) reality_ = std::make_unique<tls13::RealityClient>(*settings_.reality, place_);
}

void StreamDialer::logRejection(const std::string& line) {
  if (line == lastRejection_) return;
  lastRejection_ = line;
  runtime_.log(line);
}

std::unique_ptr<Dial> StreamDialer::dial(const ServerAddress& server, DialCallback done) {
  return std::make_unique<LayeredDial>(runtime_, settings_, tls_.get(), reality_.get(), server, std::move(done));
}

Status requirePlainTcp(const Json& outbound) {
  auto stream = objectMember(outbound, "streamSettings");
  if (!stream) return stream.error();
  auto network = choiceMember(*stream, "network", {"tcp", "raw"}, "tcp");
  if (!network) return within("streamSettings", network.error());
  // Both spellings of "no security" are let through, the empty string as well as none.
  auto security = choiceMember(*stream, "security", {"none", ""}, "none");
  if (!security) return within("streamSettings", security.error());
  return {};
}

Status requireNoTransport(const Json& outbound) {
  auto stream = objectMember(outbound, "streamSettings");
  if (!stream) return stream.error();
  if (!stream->empty()) return Error{"streamSettings: not supported by this protocol"};
  return {};
}

}  // namespace tvpn::proxy
