// The VLESS client. The request header goes out as soon as the server's
// socket is connected, so that protocols where the far side speaks first
// work; the dial then reports the stream open. The response header is
// taken off the first bytes that come back, reading no further than it
// reaches. From then on the stream adds nothing to the bytes: over a plain
// socket it shows that socket, and the relay splices the bulk. TCP under a
// Vision flow is vless_vision_stream.h's; UDP under it is plain VLESS UDP
// with the flow named in the request.
#include "proxy/outbound/vless.h"

#include <cerrno>

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/core/failed_dial.h"
#include "proxy/core/layered_stream.h"
#include "proxy/outbound/server_list_outbound.h"
#include "proxy/outbound/server_refusal.h"
#include "proxy/outbound/servers.h"
#include "proxy/outbound/destination_udp.h"
#include "proxy/outbound/vless_flow.h"
#include "proxy/outbound/vless_header.h"
#include "proxy/outbound/vless_vision_stream.h"
#include "proxy/outbound/vnext.h"

namespace tvpn::proxy {
namespace {

class VlessStream : public LayeredStream {
 public:
  VlessStream(Loop& loop, std::unique_ptr<Stream> below, std::string request, std::shared_ptr<ServerRefusal> refusal,
              ServerAddress server)
      : LayeredStream(loop, std::move(below)), request_(std::move(request)),
        response_(std::move(refusal), std::move(server)) {
    flushUnsent();
    refresh();
  }

  ssize_t read(void* buf, size_t len) override {
    if (!response_.done()) {
      ssize_t r = response_.read(below());
      if (r <= 0) return r;
    }
    return below().read(buf, len);
  }

  ssize_t write(const void* buf, size_t len) override {
    if (hasUnsent()) {
      if (!flushUnsent()) return -EPIPE;
      if (hasUnsent()) return -EAGAIN;
    }
    return below().write(buf, len);
  }

  void shutdownWrite() override {
    if (hasUnsent()) shutPending_ = true;
    else below().shutdownWrite();
  }

  // Once the request went out and the response header came in.
  int kernelSocket() const override { return response_.done() && !hasUnsent() ? below().kernelSocket() : -1; }
  Fd takeSocket() override { return kernelSocket() >= 0 ? below().takeSocket() : Fd(); }

 private:
  bool hasUnsent() const override { return sent_ < request_.size(); }
  bool flushUnsent() override {
    while (hasUnsent()) {
      ssize_t n = below().write(request_.data() + sent_, request_.size() - sent_);
      if (n == -EAGAIN) return true;
      if (n <= 0) return false;
      sent_ += static_cast<size_t>(n);
    }
    if (shutPending_) below().shutdownWrite();
    shutPending_ = false;
    return true;
  }

  std::string request_;
  size_t sent_ = 0;
  bool shutPending_ = false;
  VlessResponse response_;
};

struct VlessServer : VnextServer {
  VlessFlow flow = VlessFlow::None;
};

class VlessOutbound : public ServerListOutbound<VlessServer> {
 public:
  VlessOutbound(Runtime& runtime, const OutboundConfig& config)
      : ServerListOutbound(runtime, config),
        refusal_(std::make_shared<ServerRefusal>(runtime, placeName("outbound", config.index, config.tag))) {}

  std::unique_ptr<Dial> connectTcp(const Destination& to, DialCallback done) override {
    return open(kVlessTcp, to, std::move(done));
  }
  bool carriesUdp() const override { return true; }
  Result<std::unique_ptr<UdpSession>> openUdp(UdpReceive receive) override {
    return makeDestinationUdp(
        runtime_,
        [this](const Destination& to, DialCallback done) {
          if (!vlessFlowCarriesUdpTo(preferred().flow, to.port))
            return failedDial(runtime_.loop, {DialError::Blocked, "the flow \"xtls-rprx-vision\" blocks UDP to port 443"},
                              std::move(done));
          return open(kVlessUdp, to, std::move(done));
        },
        DestinationFraming::LengthPrefixed, std::move(receive));
  }

 private:
  std::unique_ptr<Dial> open(uint8_t command, const Destination& to, DialCallback done) {
    return dialServers(
        [this, command, to](const VlessServer& server, DialResult& r) {
          auto request = vlessRequest(server.id, command, to, vlessFlowOnWire(server.flow));
          if (server.flow == VlessFlow::None || command != kVlessTcp) {
            r.stream = std::make_unique<VlessStream>(runtime_.loop, std::move(r.stream), std::move(request), refusal_,
                                                     server.address);
            return;
          }
          if (!dynamic_cast<tls13::Tls13Stream*>(r.stream.get())) {
            r.stream.reset();
            r.failure.message = "vision: the stream below is not our TLS 1.3";
            return;
          }
          std::unique_ptr<tls13::Tls13Stream> tls(static_cast<tls13::Tls13Stream*>(r.stream.release()));
          r.stream = std::make_unique<VisionStream>(runtime_.loop, std::move(tls), server.id, std::move(request),
                                                    refusal_, server.address);
        },
        std::move(done));
  }

  std::shared_ptr<ServerRefusal> refusal_;
};

Result<VlessFlow> parseUser(const Json& user) {
  auto encryption = choiceMember(user, "encryption", {"none"}, "none");
  if (!encryption) return encryption.error();
  return parseVlessFlow(user);
}

Result<VlessServer> parseVlessServer(const Json& object) {
  auto vnext = parseVnextServer(object);
  if (!vnext) return vnext.error();
  auto flow = parseUser(vnext->user);
  if (!flow) return within("users 1", flow.error());
  VlessServer server;
  static_cast<VnextServer&>(server) = std::move(*vnext);
  server.flow = *flow;
  return server;
}

// Vision needs its outer TLS to be ours, so that it can step out of it.
Status checkFlowsHaveTheirLayer(const Json& outbound, const std::vector<VlessServer>& servers) {
  const Json* stream = member(outbound, "streamSettings");
  const Json* security = stream && stream->is_object() ? member(*stream, "security") : nullptr;
  if (security && security->is_string() && security->get<std::string>() == "reality") return {};
  for (size_t i = 0; i < servers.size(); ++i)
    if (servers[i].flow != VlessFlow::None)
      return errorf("settings: vnext %d: users 1: flow: \"xtls-rprx-vision\" needs \"security\" \"reality\"",
                    static_cast<int>(i + 1));
  return {};
}

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseVless(const Json& outbound) {
  auto settings = parseServerListOutbound<VlessServer>(outbound, "vnext", parseVlessServer);
  if (!settings) return settings;
  const auto& list = static_cast<const ServerListSettings<VlessServer>&>(**settings).list;
  if (auto s = checkFlowsHaveTheirLayer(outbound, list); !s) return s.error();
  return settings;
}

Result<std::unique_ptr<Outbound>> createVless(const OutboundConfig& config, Runtime& runtime) {
  return std::unique_ptr<Outbound>(std::make_unique<VlessOutbound>(runtime, config));
}

}  // namespace tvpn::proxy
