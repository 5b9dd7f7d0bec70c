#include "proxy/core/layered_stream.h"

namespace tvpn::proxy {

LayeredStream::LayeredStream(Loop& loop, std::unique_ptr<Stream> below) : loop_(loop), below_(std::move(below)) {
  below_->setReadyHandler([this](bool r, bool w, bool f) { onBelow(r, w, f); });
}

LayeredStream::~LayeredStream() {
  *alive_ = false;
  if (below_) below_->setInterest(false, false);
}

std::unique_ptr<Stream> LayeredStream::releaseBelow() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  below_->setInterest(false, false);
  below_->setReadyHandler(nullptr);
  return std::move(below_);
}

std::unique_ptr<Stream> LayeredStream::replaceBelow(std::unique_ptr<Stream> next) {
  below_->setInterest(false, false);
  std::swap(below_, next);
  below_->setReadyHandler([this](bool r, bool w, bool f) { onBelow(r, w, f); });
  refresh();
  return next;
}

void LayeredStream::setInterest(bool read, bool write) {
  wantRead_ = read;
  wantWrite_ = write;
  refresh();
}

void LayeredStream::onBelow(bool readable, bool writable, bool failed) {
  if (writable && hasUnsent() && !flushUnsent()) failed = true;
  dispatch(readable || hasBuffered(), writable && !hasUnsent(), failed);
}

void LayeredStream::dispatch(bool readable, bool writable, bool failed) {
  if (handler_ && ((wantRead_ && readable) || (wantWrite_ && writable) || failed)) {
    auto alive = alive_;
    handler_(readable, writable, failed);
    if (!*alive) return;
  }
  refresh();
}

void LayeredStream::refresh() {
  if (!below_) return;
  auto [read, write] = belowInterest();
  below_->setInterest(read, write);
  if (!wantRead_ || posted_ || !hasBuffered()) return;
  // Level-triggered: bytes held here wake the reader on the next turn,
  // as a readable socket would.
  posted_ = true;
  loop_.post([this, alive = alive_] {
    if (!*alive) return;
    posted_ = false;
    dispatch(true, false, false);
  });
}

}  // namespace tvpn::proxy
