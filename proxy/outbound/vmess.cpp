// The VMess client. Per connection: a new session (body key, IV, the byte
// the server echoes), the sealed request header sent as soon as the socket
// is connected, then the body as chunks both ways (vmess_chunks.h). The
// stream is in user space: writes are sealed into one buffer made with the
// stream, reads are opened in place in another, so no chunk allocates.
//
// Options: chunk stream, length masking and, with a cipher, padding, as
// v2ray's own client sends them (recorded in the unit test; v2ray 4.34
// does not take padding on "none"). Security
// "auto" is AES-128-GCM where the CPU has AES instructions (x86-64 with
// AES-NI) and ChaCha20-Poly1305 elsewhere. "zero" sends the body bare
// (security none, no chunk stream), so it carries no UDP.
//
// write() returns a count only once those bytes are sealed and handed to
// the socket; when the socket takes part of a sealed batch, it says
// -EAGAIN and owes the count to the next call, which the relay makes with
// the same bytes.
#include "proxy/outbound/vmess.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/core/layered_stream.h"
#include "proxy/outbound/server_list_outbound.h"
#include "proxy/outbound/server_refusal.h"
#include "proxy/outbound/destination_udp.h"
#include "proxy/outbound/vmess_chunks.h"
#include "proxy/outbound/vmess_header.h"
#include "proxy/outbound/vnext.h"

namespace tvpn::proxy {
namespace {

using vmess::ChunkCodec;
using vmess::Security;

constexpr size_t kOutSize = 80 * 1024;  // a whole datagram's chunk fits
constexpr size_t kInSize = 2 * 65 * 1024;
constexpr size_t kMaxDatagramChunk = 65535 - vmess::Aead::kTag - ChunkCodec::kMaxPadding;

uint8_t optionsFor(Security security, bool zero) {
  if (zero) return 0;
  uint8_t options = vmess::kChunkStream | vmess::kChunkMasking;
  return security == Security::None ? options : options | vmess::kGlobalPadding;
}

struct VmessServer {
  ServerAddress address;
  vmess::Bytes16 cmdKey{};
  Security security = Security::Aes128Gcm;
  bool zero = false;
};

class VmessStream : public LayeredStream {
 public:
  VmessStream(Loop& loop, std::unique_ptr<Stream> below, const vmess::Session& session, const std::string& request,
              bool datagrams, std::shared_ptr<ServerRefusal> refusal, ServerAddress server)
      : LayeredStream(loop, std::move(below)),
        out_(std::max(kOutSize, request.size())),
        raw_(!(session.options & vmess::kChunkStream)),
        datagrams_(datagrams),
        refusal_(std::move(refusal)),
        server_(std::move(server)),
        response_(session),
        sealer_(session.security, session.key, session.iv, session.options),
        opener_(session.security, session.responseKey(), session.responseIv(), session.options),
        in_(kInSize) {
    std::memcpy(out_.data(), request.data(), request.size());
    outEnd_ = request.size();
    flushUnsent();
    refresh();
  }

  ssize_t write(const void* buf, size_t len) override {
    if (hasUnsent()) {
      if (!flushUnsent()) return -EPIPE;
      if (hasUnsent()) return -EAGAIN;
    }
    // The batch an earlier call sealed has gone since (maybe flushed when
    // the socket turned writable): these are its bytes again.
    if (owed_) return static_cast<ssize_t>(std::exchange(owed_, 0));
    if (raw_) return below().write(buf, len);
    if (datagrams_ && len > kMaxDatagramChunk) return static_cast<ssize_t>(len);  // cannot be one chunk: dropped
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t taken = 0;
    outStart_ = outEnd_ = 0;
    while (taken < len && outEnd_ + sealer_.overhead() < out_.size()) {
      size_t n = std::min({len - taken, datagrams_ ? len : vmess::kMaxChunkPayload,
                           out_.size() - outEnd_ - sealer_.overhead()});
      if (datagrams_ && n < len) break;
      std::memcpy(out_.data() + outEnd_ + 2, p + taken, n);
      outEnd_ += sealer_.seal(out_.data() + outEnd_, n);
      taken += n;
      if (datagrams_) break;
    }
    if (taken == 0) return -EAGAIN;
    if (!flushUnsent()) return -EPIPE;
    if (hasUnsent()) {
      owed_ = taken;
      return -EAGAIN;
    }
    return static_cast<ssize_t>(taken);
  }

  void shutdownWrite() override {
    if (!raw_ && !endQueued_ && outEnd_ + sealer_.overhead() <= out_.size()) {
      if (!hasUnsent()) outStart_ = outEnd_ = 0;
      outEnd_ += sealer_.seal(out_.data() + outEnd_, 0);
      endQueued_ = true;
    }
    shutPending_ = true;
    if (!flushUnsent()) shutPending_ = false;
  }

  ssize_t read(void* buf, size_t len) override {
    ssize_t r = readSome(buf, len);
    more_ = r > 0;
    if (more_) refresh();
    return r;
  }

 private:
  bool hasBuffered() const override { return plainLen_ > 0 || more_; }
  bool hasUnsent() const override { return outStart_ < outEnd_; }
  bool flushUnsent() override {
    while (hasUnsent()) {
      ssize_t n = below().write(out_.data() + outStart_, outEnd_ - outStart_);
      if (n == -EAGAIN) return true;
      if (n <= 0) return false;
      outStart_ += static_cast<size_t>(n);
    }
    if (shutPending_) below().shutdownWrite();
    shutPending_ = false;
    return true;
  }

  // Fills buf with as many chunks' bytes as are there (servers send small
  // chunks: one per call would mean one small write per chunk further on);
  // a datagram is one chunk, and what of it does not fit is dropped.
  ssize_t readSome(void* buf, size_t len) {
    auto* out = static_cast<uint8_t*>(buf);
    size_t got = 0;
    for (;;) {
      if (plainLen_ > 0) {
        size_t n = std::min(len - got, plainLen_);
        std::memcpy(out + got, in_.data() + plainStart_, n);
        got += n;
        plainStart_ += datagrams_ ? plainLen_ : n;
        plainLen_ = datagrams_ ? 0 : plainLen_ - n;
        if (datagrams_ || got == len) return static_cast<ssize_t>(got);
        continue;
      }
      if (ended_) return static_cast<ssize_t>(got);
      std::span<uint8_t> held(in_.data() + inStart_, inEnd_ - inStart_);
      if (!answered_) {
        size_t used = 0;
        auto step = response_.parse(held, used);
        if (step == vmess::ResponseHeader::Step::Bad) return -EPROTO;
        if (step == vmess::ResponseHeader::Step::Done) {
          inStart_ += used;
          answered_ = true;
          refusal_->answered();
          continue;
        }
      } else if (raw_) {
        if (!held.empty()) {
          plainStart_ = inStart_;
          plainLen_ = held.size();
          inStart_ = inEnd_;
          continue;
        }
        if (got > 0) return static_cast<ssize_t>(got);
        return below().read(buf, len);
      } else {
        size_t used = 0;
        std::span<uint8_t> plain, room;
        // Opened straight into the reader's buffer when the chunk fits.
        if (!datagrams_) room = std::span(out + got, len - got);
        auto step = opener_.open(held, used, plain, room);
        inStart_ += used;
        if (step == ChunkCodec::Step::Bad) return got > 0 ? static_cast<ssize_t>(got) : -EPROTO;
        if (step == ChunkCodec::Step::End) {
          ended_ = true;
          return static_cast<ssize_t>(got);
        }
        if (step == ChunkCodec::Step::Chunk && plain.data() == room.data()) {
          got += plain.size();
          if (got == len) return static_cast<ssize_t>(got);
          continue;
        }
        if (step == ChunkCodec::Step::Chunk) {
          plainStart_ = static_cast<size_t>(plain.data() - in_.data());
          plainLen_ = plain.size();
          continue;
        }
      }
      // An end or error below is there again at the next call.
      ssize_t n = fill();
      if (n <= 0) return got > 0 ? static_cast<ssize_t>(got) : n;
    }
  }

  // Reads more from the stream below behind what is held.
  ssize_t fill() {
    if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
    if (inEnd_ == in_.size()) {
      std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
      inEnd_ -= inStart_;
      inStart_ = 0;
    }
    ssize_t n = below().read(in_.data() + inEnd_, in_.size() - inEnd_);
    if (n == 0 && !answered_) {
      refusal_->refused(server_);
      return -ECONNRESET;
    }
    if (n < 0 && n != -EAGAIN && n != -EINTR && !answered_) refusal_->refused(server_, below().brokenReason());
    if (n > 0) inEnd_ += static_cast<size_t>(n);
    return n;
  }

  std::vector<uint8_t> out_;  // sealed bytes not yet taken below: [outStart_, outEnd_)
  size_t outStart_ = 0, outEnd_ = 0;
  bool raw_, datagrams_;
  std::shared_ptr<ServerRefusal> refusal_;
  ServerAddress server_;
  vmess::ResponseHeader response_;
  ChunkCodec sealer_, opener_;
  std::vector<uint8_t> in_;
  size_t inStart_ = 0, inEnd_ = 0;
  size_t plainStart_ = 0, plainLen_ = 0;
  size_t owed_ = 0;
  bool answered_ = false, ended_ = false, endQueued_ = false, shutPending_ = false, more_ = false;
};

class VmessOutbound : public ServerListOutbound<VmessServer> {
 public:
  VmessOutbound(Runtime& runtime, const OutboundConfig& config)
      : ServerListOutbound(runtime, config),
        refusal_(std::make_shared<ServerRefusal>(runtime, placeName("outbound", config.index, config.tag))) {}

  std::unique_ptr<Dial> connectTcp(const Destination& to, DialCallback done) override {
    return open(vmess::kCommandTcp, to, std::move(done));
  }
  bool carriesUdp() const override { return !preferred().zero; }
  Result<std::unique_ptr<UdpSession>> openUdp(UdpReceive receive) override {
    if (preferred().zero) return Error{"vmess: security \"zero\" carries no UDP"};
    return makeDestinationUdp(
        runtime_,
        [this](const Destination& to, DialCallback done) { return open(vmess::kCommandUdp, to, std::move(done)); },
        DestinationFraming::OnePerRead, std::move(receive));
  }

 private:
  std::unique_ptr<Dial> open(uint8_t command, const Destination& to, DialCallback done) {
    return dialServers(
        [this, command, to](const VmessServer& server, DialResult& r) {
          bool datagrams = command == vmess::kCommandUdp;
          if (datagrams && server.zero) {
            r = DialResult{};
            r.failure = {DialError::General, "vmess: security \"zero\" carries no UDP"};
            return;
          }
          Security security = server.zero ? Security::None : server.security;
          auto session = vmess::newSession(security, optionsFor(security, server.zero));
          std::string request = vmess::sealRequest(server.cmdKey, session, command, to,
                                                   static_cast<uint64_t>(std::time(nullptr)), vmess::newRequestRandom());
          r.stream = std::make_unique<VmessStream>(runtime_.loop, std::move(r.stream), session, request, datagrams,
                                                   refusal_, server.address);
        },
        std::move(done));
  }

  std::shared_ptr<ServerRefusal> refusal_;
};

bool hasAesInstructions() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("aes");
#else
  return false;
#endif
}

Status parseUser(const Json& user, VmessServer& out) {
  auto security = choiceMember(user, "security", {"auto", "aes-128-gcm", "chacha20-poly1305", "none", "zero"}, "auto");
  if (!security) return security.error();
  auto alterId = integerMember(user, "alterId", 0, 65535, 0);
  if (!alterId) return alterId.error();
  if (*alterId > 0)
    return Error{"alterId: must be 0; above 0 asks for the legacy header authenticated with MD5, which is not spoken"};
  out.zero = *security == "zero";
  if (*security == "aes-128-gcm") out.security = Security::Aes128Gcm;
  if (*security == "chacha20-poly1305") out.security = Security::Chacha20Poly1305;
  if (*security == "none") out.security = Security::None;
  if (*security == "auto") out.security = hasAesInstructions() ? Security::Aes128Gcm : Security::Chacha20Poly1305;
  return {};
}

Result<VmessServer> parseVmessServer(const Json& object) {
  auto vnext = parseVnextServer(object);
  if (!vnext) return vnext.error();
  VmessServer server;
  server.address = vnext->address;
  server.cmdKey = vmess::cmdKey(vnext->id);
  if (auto s = parseUser(vnext->user, server); !s) return within("users 1", s.error());
  return server;
}

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseVmess(const Json& outbound) {
  return parseServerListOutbound<VmessServer>(outbound, "vnext", parseVmessServer);
}

Result<std::unique_ptr<Outbound>> createVmess(const OutboundConfig& config, Runtime& runtime) {
  return std::unique_ptr<Outbound>(std::make_unique<VmessOutbound>(runtime, config));
}

}  // namespace tvpn::proxy
