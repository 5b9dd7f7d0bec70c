#include "tests/integration/stealth/server/vision_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "proxy/outbound/vless_vision.h"
#include "proxy/outbound/vless_vision_filter.h"

namespace tvpn::stealth {
namespace {

using namespace proxy::vision;

enum class Mode { Padding, Plain, Raw };

class VisionRelay : private Unpadder::Sink {
 public:
  VisionRelay(ServerTls& tls, int dest, const proxy::UserId& id)
      : tls_(tls), dest_(dest), unpadder_(id), padder_(id) {}

  std::string run(const std::string& pending) {
    if (!fromClient(std::span(reinterpret_cast<const uint8_t*>(pending.data()), pending.size()))) return failure();
    while (up_ || down_) {
      if (up_ && upMode_ != Mode::Raw && tls_.hasBuffered() && !drainClient()) return failure();
      pollfd fds[2] = {{tls_.fd(), short(up_ ? POLLIN : 0), 0}, {dest_, short(down_ ? POLLIN : 0), 0}};
      if (poll(fds, 2, 60000) <= 0) return "vision: idle";
      if (up_ && fds[0].revents && !clientReadable()) return failure();
      if (down_ && fds[1].revents && !destinationReadable()) return failure();
    }
    return "vision: up " + name(upMode_) + ", down " + name(downMode_);
  }

 private:
  static std::string name(Mode m) { return m == Mode::Raw ? "direct" : m == Mode::Plain ? "ended" : "padded"; }
  std::string failure() const { return "vision: " + (error_.empty() ? std::string("connection broke") : error_); }

  void onContent(std::span<const uint8_t> bytes) override {
    if (upMode_ == Mode::Padding) filter_.observe(Direction::Up, bytes);
    toDest_.append(bytes.begin(), bytes.end());
  }
  void onFinal(Command command) override {
    upMode_ = command == Command::Direct ? Mode::Raw : Mode::Plain;
    if (upMode_ == Mode::Raw) toDest_ += tls_.takeRaw();  // what follows the block on the socket
  }

  bool fromClient(std::span<const uint8_t> bytes) {
    if (auto s = unpadder_.feed(bytes, *this); !s) {
      error_ = s.error().message;
      return false;
    }
    bool ok = sendAll(dest_, toDest_.data(), toDest_.size());
    toDest_.clear();
    return ok;
  }

  void clientEnded() {
    up_ = false;
    shutdown(dest_, SHUT_WR);
  }

  // Plaintext already received, never past the end of a "direct" block.
  bool drainClient() {
    uint8_t buf[16384];
    while (upMode_ != Mode::Raw) {
      size_t want = upMode_ == Mode::Padding ? std::min(sizeof buf, unpadder_.wants()) : sizeof buf;
      ssize_t n = tls_.readBuffered(buf, want);
      if (n < 0) return false;
      if (n == 0) break;
      if (!fromClient({buf, size_t(n)})) return false;
    }
    if (upMode_ != Mode::Raw && tls_.ended()) clientEnded();
    return true;
  }

  bool clientReadable() {
    if (upMode_ == Mode::Raw) {
      uint8_t buf[65536];
      ssize_t n = recv(tls_.fd(), buf, sizeof buf, 0);
      if (n <= 0) clientEnded();
      return n <= 0 || sendAll(dest_, buf, size_t(n));
    }
    if (!tls_.receive()) {
      clientEnded();
      return true;
    }
    return drainClient();
  }

  bool destinationReadable() {
    uint8_t buf[65536];
    ssize_t n = recv(dest_, buf, sizeof buf, 0);
    if (n <= 0) {
      down_ = false;
      if (downMode_ != Mode::Raw) tls_.close();
      shutdown(tls_.fd(), SHUT_WR);
      return true;
    }
    return toClient({buf, size_t(n)});
  }

  bool toClient(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && downMode_ == Mode::Padding) {
      auto piece = bytes.first(std::min(bytes.size(), kContentMax));
      auto d = filter_.decide(Direction::Down, piece, true);
      std::string block;
      padder_.append(block, piece.first(d.take), d.command, d.longPadding);
      if (!tls_.write(reinterpret_cast<const uint8_t*>(block.data()), block.size())) return false;
      if (d.command != Command::Continue) downMode_ = d.command == Command::Direct ? Mode::Raw : Mode::Plain;
      bytes = bytes.subspan(d.take);
    }
    if (bytes.empty()) return true;
    if (downMode_ == Mode::Raw) return sendAll(tls_.fd(), bytes.data(), bytes.size());
    return tls_.write(bytes.data(), bytes.size());
  }

  ServerTls& tls_;
  int dest_;
  Unpadder unpadder_;
  Padder padder_;
  TrafficFilter filter_;
  Mode upMode_ = Mode::Padding, downMode_ = Mode::Padding;
  bool up_ = true, down_ = true;
  std::string toDest_, error_;
};

}  // namespace

std::string addonsFlow(std::string_view addons) {
  // Each field: a key byte (field number << 3 | wire type); length-delimited
  // fields (type 2) carry a one-byte length here, as every flow name fits.
  std::string flow;
  for (size_t at = 0; at + 2 <= addons.size();) {
    uint8_t key = uint8_t(addons[at]), len = uint8_t(addons[at + 1]);
    if ((key & 7) != 2 || len > 127 || at + 2 + len > addons.size()) return "";
    if (key >> 3 == 1) flow.assign(addons.substr(at + 2, len));
    at += 2 + len;
  }
  return flow;
}

std::string relayVision(ServerTls& tls, int dest, const proxy::UserId& id, std::string pending) {
  return VisionRelay(tls, dest, id).run(pending);
}

}  // namespace tvpn::stealth
