#pragma once
// A stream in user space over another stream: TLS over a socket, a
// transport's framing over TLS, a protocol's encryption over either. The
// subclass moves the bytes; this base turns the readiness of the stream
// below and the subclass's own buffers into this stream's level-triggered
// readiness (stream.h), so every layer composes with every other and with
// the relay.
//
// Threads: loop thread only.
#include <memory>
#include <utility>

#include "proxy/core/stream.h"
#include "proxy/loop/loop.h"

namespace tvpn::proxy {

class LayeredStream : public Stream {
 public:
  LayeredStream(Loop& loop, std::unique_ptr<Stream> below);
  ~LayeredStream() override;

  void setReadyHandler(ReadyHandler handler) final { handler_ = std::move(handler); }
  void setInterest(bool read, bool write) final;

 protected:
  // Whether read() has bytes or the end for the reader without reading
  // below (a decrypted chunk not yet taken, a frame's rest).
  virtual bool hasBuffered() const { return false; }
  // Whether the layer holds bytes of its own to write below (framing, an
  // encrypted chunk); the base keeps write interest below while it does
  // and calls flushUnsent() when below is writable.
  virtual bool hasUnsent() const { return false; }
  // Writes what is unsent; false when the stream below failed.
  virtual bool flushUnsent() { return true; }
  // The interest to set below; by default the reader's and writer's own,
  // plus writing while bytes are unsent.
  virtual std::pair<bool, bool> belowInterest() const { return {wantRead_, wantWrite_ || hasUnsent()}; }

  // After a change of buffers made outside a ready handler: interest below
  // follows, and buffered bytes wake the reader.
  void refresh();

  Stream& below() { return *below_; }
  const Stream& below() const { return *below_; }
  // Takes the stream below out, for a layer that steps aside; this stream
  // is spent then.
  std::unique_ptr<Stream> releaseBelow();
  // Puts `next` in place of the stream below (the layer below stepped
  // aside and handed over what it ran on); hands back the old one, which
  // the caller keeps until it is sure no call of it is running.
  std::unique_ptr<Stream> replaceBelow(std::unique_ptr<Stream> next);
  bool wantsRead() const { return wantRead_; }
  bool wantsWrite() const { return wantWrite_; }

 private:
  void onBelow(bool readable, bool writable, bool failed);
  void dispatch(bool readable, bool writable, bool failed);

  Loop& loop_;
  std::unique_ptr<Stream> below_;
  ReadyHandler handler_;
  bool wantRead_ = false, wantWrite_ = false;
  bool posted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tvpn::proxy
