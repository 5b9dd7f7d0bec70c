#pragma once
// Our TLS 1.3 client (client_handshake.h) as an engine stream layer over
// the TCP stream to the server: openTls13() runs the handshake and hands
// back the stream, which any transport or protocol sits on.
//
// Reads from below come in large batches (up to 64 KiB at once) into the
// handshake's input buffer; records are opened only as read() asks for
// plaintext, so whatever lies past the last record opened is still raw and
// handOver() can give it back exactly with the stream below (a protocol
// that stops using TLS in the middle of the connection copies directly
// from there on). setRecordExact(true) keeps each read() to one record, so
// a reader can stop at a record's end.
//
// Threads: loop thread only.
#include <functional>
#include <memory>
#include <string>

#include "proxy/core/layered_stream.h"
#include "proxy/core/outbound.h"
#include "proxy/loop/loop.h"
#include "proxy/tls13/client_handshake.h"

namespace tvpn::proxy::tls13 {

// What the stream gives back when it steps aside.
struct HandOver {
  std::unique_ptr<Stream> below;  // the stream TLS ran over
  std::string unsent;             // records sealed but not yet written below: write these first
  std::string plaintext;          // opened but not yet read
  std::string received;           // raw bytes read from below past the last record opened
};

class Tls13Stream : public LayeredStream {
 public:
  Tls13Stream(Loop& loop, std::unique_ptr<Stream> below, std::unique_ptr<ClientHandshake> tls);

  ssize_t read(void* buf, size_t len) override;
  ssize_t write(const void* buf, size_t len) override;
  void shutdownWrite() override;
  std::string brokenReason() const override { return broken_; }

  const Session& session() const { return tls_->session(); }
  void setRecordExact(bool on) { recordExact_ = on; }
  // The stream is spent afterwards.
  HandOver handOver();

 protected:
  bool hasBuffered() const override;
  bool hasUnsent() const override { return !tls_->output().empty(); }
  bool flushUnsent() override;

 private:
  // Opens the next record or reads more from below; false on the end,
  // a failure or nothing to read now (then result_ says which).
  bool nextPlaintext();

  std::unique_ptr<ClientHandshake> tls_;
  std::span<uint8_t> pending_;  // the current record's plaintext not yet read
  bool recordExact_ = false;
  bool ended_ = false;
  ssize_t result_ = 0;
  std::string broken_;
};

struct Tls13Opened {
  std::unique_ptr<Tls13Stream> stream;
  DialFailure failure;
  bool ok() const { return stream != nullptr; }
};
using Tls13Callback = std::function<void(Tls13Opened)>;

// Runs the handshake over `below` (a connected stream) and calls back once,
// under the rules of Dial (outbound.h). Failures start with "tls: " and say
// which check failed.
std::unique_ptr<Dial> openTls13(Loop& loop, std::unique_ptr<Stream> below, ClientConfig config, Tls13Callback done);

}  // namespace tvpn::proxy::tls13
