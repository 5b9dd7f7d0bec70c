#pragma once
// "streamSettings": how an outbound's bytes reach its server. A dial goes
// over TCP, then TLS when "security" is "tls" (or our TLS 1.3 client when
// it is "reality", with no transport after it), then the transport that
// "network" names, and the protocol speaks over the stream that comes
// out. Each step is a layer that takes the stream below and hands back the
// one above; a transport is a row in the table of stream_settings.cpp
// with its own files, and sits on TCP or TLS alike.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "proxy/config/config.h"
#include "proxy/core/outbound.h"
#include "proxy/core/runtime.h"
#include "proxy/outbound/tls.h"
#include "proxy/tls13/reality_client.h"

namespace tvpn::proxy {

// A transport's own settings ("wsSettings" and the like), parsed.
struct TransportSettings {
  virtual ~TransportSettings() = default;
};

// What a transport's opening knows of the dial.
struct TransportTarget {
  const ServerAddress& server;
  const std::string& name;  // the TLS server name, else the server's address
  bool tls = false;
};

struct Transport {
  std::string_view network;
  // Reads the transport's part of the "streamSettings" object.
  Result<std::shared_ptr<const TransportSettings>> (*parse)(const Json& streamSettings);
  // Opens the transport over `below` (the TCP or TLS stream); null when it
  // has no opening of its own (the stream below is the stream).
  std::unique_ptr<Dial> (*open)(Runtime& runtime, const TransportSettings& settings, const TransportTarget& target,
                                std::unique_ptr<Stream> below, DialCallback done);
  // The ALPN the transport speaks when "tlsSettings" names none.
  std::string_view alpn = {};
};

struct StreamSettings {
  const Transport* transport = nullptr;
  std::shared_ptr<const TransportSettings> transportSettings;
  std::optional<TlsSettings> tls;  // "security" "tls"
  std::optional<tls13::RealitySettings> reality;  // "security" "reality"
};

// The outbound's "streamSettings"; errors name the member. Members that
// change nothing the server sees ("sockopt" tuning) are accepted and
// ignored, but a "sockopt" "mark" or "interface" is refused: our dialer
// picks the interface, so that the engine's sockets never enter its own
// tunnel.
Result<StreamSettings> parseStreamSettings(const Json& outbound);

// Dials servers through the layers of one outbound's stream settings.
class StreamDialer {
 public:
  // place: the outbound as errors name it ("outbound 1 (tag \"proxy\")").
  StreamDialer(Runtime& runtime, StreamSettings settings, std::string place);

  // Follows the rules of Dial (outbound.h); failures say which layer.
  std::unique_ptr<Dial> dial(const ServerAddress& server, DialCallback done);

  Runtime& runtime() { return runtime_; }
  const std::string& place() const { return place_; }
  // A server that refused our credentials is worth a line even when dials
  // are not logged: once, and again only after another line.
  void logRejection(const std::string& line);

 private:
  Runtime& runtime_;
  StreamSettings settings_;
  std::string place_;
  std::string lastRejection_;
  std::unique_ptr<TlsClient> tls_;
  std::unique_ptr<tls13::RealityClient> reality_;
};

// "streamSettings" of outbounds that speak over plain TCP only: absent, or
// network "tcp" with security "none".
Status requirePlainTcp(const Json& outbound);
// For outbounds without a transport at all (blackhole): only an empty object.
Status requireNoTransport(const Json& outbound);

}  // namespace tvpn::proxy
