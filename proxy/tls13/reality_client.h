#pragma once
// "security" "reality": our TLS 1.3 client (tls13_stream.h) with the
// ClientHello of the browser "fingerprint" names, the client's proof in its
// session id and the server's proof checked in place of the certificate
// chain (reality_auth.h).
//
// A certificate without the proof means the server did not know us and
// handed the connection to the real site, as it does for any prober. Then
// no byte of the protocol above goes out: the connection behaves as a
// browser's for a moment (a GET of "spiderX", its answer read for up to
// two seconds) and closes, and the dial fails with one line that says so.
//
// Threads: loop thread only.
#include <list>
#include <memory>
#include <string>

#include "proxy/core/outbound.h"
#include "proxy/core/runtime.h"
#include "proxy/tls13/hello_shape.h"
#include "proxy/tls13/reality_settings.h"

namespace tvpn::proxy::tls13 {

class RealSiteVisit;

// One per outbound.
class RealityClient {
 public:
  RealityClient(RealitySettings settings, std::string place);
  ~RealityClient();

  // Runs the handshake over `tcp` (a connected socket's stream) and hands
  // back the TLS stream.
  std::unique_ptr<Dial> open(Runtime& runtime, std::unique_ptr<Stream> tcp, DialCallback done);

  const RealitySettings& settings() const { return settings_; }
  const HelloShape& shape() const { return **shape_; }
  const std::string& place() const { return place_; }
  // A failed check: logged once until the reason changes.
  void logRejection(Runtime& runtime, const std::string& line);
  // Keeps a visit to the real site going after its dial failed.
  void keep(std::unique_ptr<RealSiteVisit> visit);
  void done(RealSiteVisit* visit);
  std::shared_ptr<bool> alive() const { return alive_; }

 private:
  RealitySettings settings_;
  std::string place_;
  // Made once: "random" keeps the browser it picked for the outbound.
  Result<std::shared_ptr<const HelloShape>> shape_;
  std::string lastRejection_;
  std::list<std::unique_ptr<RealSiteVisit>> visits_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tvpn::proxy::tls13
