#include "proxy/outbound/http.h"

#include "common/base64.h"
#include "common/format.h"
#include "proxy/outbound/proxy_outbound.h"

namespace tvpn::proxy {
namespace {

class ConnectClient : public HandshakeProtocol {
 public:
  ConnectClient(const ProxyServer& server, const Destination& to) : server_(server), to_(to) {}

  std::string opening() override {
    std::string host = proxyTargetHost(to_);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string target = host + ":" + std::to_string(to_.port);
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!server_.user.empty())
      req += "Proxy-Authorization: Basic " + base64(server_.user + ":" + server_.pass) + "\r\n";
    return req + "\r\n";
  }

  Verdict onData(std::string& in, std::string&, DialFailure& failure) override {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return Verdict::NeedMore;
    // "HTTP/1.1 200 Connection established"
    int status = 0;
    if (in.rfind("HTTP/1.", 0) == 0 && in.size() >= 12) status = std::atoi(in.substr(9, 3).c_str());
    in.erase(0, end + 4);
    if (status >= 200 && status < 300) return Verdict::Open;
    failure = {status == 407 || status == 403 ? DialError::Blocked : DialError::General,
               status ? format("http proxy: HTTP %d", status) : std::string("http proxy: bad answer")};
    return status == 407 ? Verdict::Refused : Verdict::Fail;
  }

 private:
  ProxyServer server_;
  Destination to_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> createHttpOutbound(const OutboundConfig& config, Runtime& runtime) {
  return std::unique_ptr<Outbound>(std::make_unique<ProxyOutbound>(
      runtime, settingsAs<ProxySettings>(config.settings), placeName("outbound", config.index, config.tag),
      [](const ProxyServer& s, const Destination& to) { return std::make_unique<ConnectClient>(s, to); }));
}

}  // namespace tvpn::proxy
