#pragma once
// VLESS with the Vision flow, over our TLS 1.3 stream (the REALITY
// route): the request header, then the tunnelled connection's first bytes
// as padded blocks (vless_vision.h) decided by the traffic filter
// (vless_vision_filter.h); the server's answer is the response header and
// its padded blocks, unpadded here.
//
// Stepping out of TLS. Our TLS stream can hand over its socket only for
// both directions at once, so both switch together, when the server says
// "direct":
//   1. Our writes stay padded while the inner TLS 1.3 handshake finishes
//      and after, even when they are application data (the server's
//      "direct" has not come yet).
//   2. The server's "direct" block ends at the end of a TLS record; from
//      its next byte the server sends the inner records as they are. We
//      read nothing more through TLS.
//   3. We send a "direct" block of our own (empty), which tells the server
//      our next byte is raw too. It goes where one of our inner records
//      ends, so that the raw bytes after it start a record (the wire reads
//      as records throughout): when the server's "direct" comes in the
//      middle of one, the rest of that record goes padded first, and the
//      server's raw bytes wait. Once TLS took our block we take the socket:
//      the records TLS sealed but did not write go out first, the bytes TLS
//      read past its last record come in first.
//   4. From then on the stream is its socket (kernelSocket()), and the
//      relay splices both ways.
// When the server ends its padding instead ("end"), we end ours with our
// next write and both directions stay in TLS. A server that goes direct
// after our padding ended breaks the connection (we could not follow).
//
// Threads: loop thread only.
#include <memory>
#include <string>

#include "proxy/core/layered_stream.h"
#include "proxy/outbound/vless_header.h"
#include "proxy/outbound/vless_vision.h"
#include "proxy/outbound/vless_vision_filter.h"
#include "proxy/tls13/tls13_stream.h"

namespace tvpn::proxy {

class VisionStream : public LayeredStream, private vision::Unpadder::Sink {
 public:
  // `request`: the VLESS request header (with the flow in its addons).
  VisionStream(Loop& loop, std::unique_ptr<tls13::Tls13Stream> tls, const UserId& id, std::string request,
               std::shared_ptr<ServerRefusal> refusal, ServerAddress server);

  int kernelSocket() const override;
  Fd takeSocket() override;
  ssize_t read(void* buf, size_t len) override;
  ssize_t write(const void* buf, size_t len) override;
  void shutdownWrite() override;
  std::string brokenReason() const override { return broken_; }

 protected:
  bool hasBuffered() const override { return !inbox_.empty() || !broken_.empty(); }
  bool hasUnsent() const override { return sent_ < out_.size() || switching_; }
  bool flushUnsent() override;

 private:
  // How far each direction is: padding inside TLS, plain inside TLS after
  // "end", or raw on the socket after "direct".
  enum class Mode { Padding, Plain, Raw };

  void onContent(std::span<const uint8_t> bytes) override;
  void onFinal(vision::Command command) override;
  ssize_t readPadded();
  void follow();
  void stepOut();
  std::pair<bool, bool> belowInterest() const override;
  ssize_t fail(std::string why);
  ssize_t takeInbox(void* buf, size_t len);
  bool holdingReads() const { return following_ || switching_; }

  vision::Padder padder_;
  vision::Unpadder unpadder_;
  vision::TrafficFilter filter_;
  Mode up_ = Mode::Padding, down_ = Mode::Padding;
  bool following_ = false;  // the server went direct; our record in flight ends first
  bool switching_ = false;  // our "direct" block is on its way
  vision::RecordCursor upRecords_;  // the inner records we sent padded
  std::string out_;         // for below: the header, blocks, then (stepping out) sealed records
  size_t sent_ = 0;
  bool shutPending_ = false;
  std::string inbox_;       // for the reader: unpadded content, then the raw bytes TLS had read
  std::string broken_;
  std::unique_ptr<Stream> retired_;  // the spent TLS stream
  int socket_ = -1;                  // below, once it is the socket
  VlessResponse response_;
};

}  // namespace tvpn::proxy
