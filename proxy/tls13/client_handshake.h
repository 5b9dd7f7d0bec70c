#pragma once
// The client side of a TLS 1.3 connection (RFC 8446) as a state machine
// without I/O: bytes from the server go in, bytes for the server come out.
// It runs the handshake (ServerHello or HelloRetryRequest, then under the
// handshake keys EncryptedExtensions, Certificate, CertificateVerify and
// Finished), then carries application data, reads NewSessionTicket (and
// forgets it), answers a KeyUpdate, updates its own key before a record
// count nears the AEAD's limit, and sends and reads alerts. No PSK, no
// early data, no client certificate.
//
// Use:
//   start() puts the ClientHello into output();
//   bytes read from the server go into inputSpace(), then received(n);
//   advance() runs the handshake on what came; once established(),
//   read() hands out the plaintext of one application-data record at a
//   time (opened in place in the input buffer), handling any other record
//   on the way; write() seals application data into output();
//   output() is what to send; sent(n) drops what went out.
// After an error the connection is spent; output() may hold an alert,
// worth sending before closing.
//
// Buffers are made once; no record allocates.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "proxy/tls13/certificate.h"
#include "proxy/tls13/hello_shape.h"

namespace tvpn::proxy::tls13 {

// Fills in the hello's session id before the hello is sent. `hello` is the
// ClientHello handshake message (4-byte header included) with a zero
// legacy_session_id; `x25519Private` is the raw private key of its X25519
// share (the shape must ask for one).
using SessionIdHook =
    std::function<Result<std::array<uint8_t, 32>>(std::span<const uint8_t> hello, std::span<const uint8_t, 32> x25519Private)>;

struct ClientConfig {
  // The name sent as server_name and checked against the certificate; an
  // IP literal is checked against the certificate's addresses and not sent.
  std::string serverName;
  std::vector<std::string> alpn;
  const HelloShape* shape = nullptr;  // null: plainShape(); must outlive the handshake
  SessionIdHook sessionId;            // empty: a random session id
  CertificateCheck certificateCheck;  // empty: checkChain against trustStore
  TrustStore trustStore;              // for the default check (required then)
  // Schemes the server may sign its CertificateVerify with beyond those
  // the hello offers (a server whose certificate is a proof of its own
  // signs with ed25519 whatever the hello offered).
  std::vector<uint16_t> moreSignatureSchemes;
  // Records sealed under one key before we update it; below the AEAD
  // limits of RFC 8446 5.5 for every suite.
  uint64_t keyUpdateAfter = uint64_t(1) << 24;
};

// What the handshake settled.
struct Session {
  uint16_t suite = 0;
  uint16_t group = 0;
  std::string alpn;  // empty when the server chose none
  bool retried = false;  // after a HelloRetryRequest
  // Accept, or NotOurServer when the certificate check said so.
  CertificateVerdict verdict = CertificateVerdict::Accept;
};

// One application-data record's plaintext, or why there is none.
struct Plaintext {
  std::span<uint8_t> data;  // valid until the next call that touches input
  bool needMore = false;    // no whole record in the input yet
  bool end = false;         // the server closed (close_notify)
};

class ClientHandshake {
 public:
  explicit ClientHandshake(ClientConfig config);
  ~ClientHandshake();
  ClientHandshake(const ClientHandshake&) = delete;
  ClientHandshake& operator=(const ClientHandshake&) = delete;

  Status start();

  // Never empty while the connection is usable: room for a whole record.
  std::span<uint8_t> inputSpace();
  void received(size_t n);
  // Bytes received past the last record opened.
  std::span<const uint8_t> unopened() const;

  std::span<const uint8_t> output() const;
  void sent(size_t n);

  Status advance();
  bool established() const;
  const Session& session() const;

  Result<Plaintext> read();
  // Seals as much of `data` as output has room for; returns how much
  // (0: output is full until sent() makes room).
  Result<size_t> write(std::span<const uint8_t> data);
  // Queues close_notify; nothing is written after it.
  void close();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace tvpn::proxy::tls13
