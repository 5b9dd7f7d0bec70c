// The SOCKS5 client: CONNECT for streams, UDP ASSOCIATE for datagrams.
//
// UDP: each session keeps its own control connection to the server (the
// association lives as long as it does) and one UDP socket connected to the
// relay address the server named. Datagrams sent before the association
// stands wait in a short queue. Many servers have no UDP ASSOCIATE: when the
// server refuses it, the session fails, handing back what it held (the TUN
// path asks DNS over TCP instead and answers the rest as unreachable), and
// the outbound stops offering UDP.
#include "proxy/outbound/socks.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "proxy/inbound/socks_session.h"
#include "proxy/outbound/proxy_outbound.h"
#include "proxy/outbound/socks_address.h"

namespace tvpn::proxy {
namespace {

constexpr uint8_t kConnect = 1, kUdpAssociate = 3;
// Counted per session. While there is no association, send() drops what arrives once 32 are
// waiting, so the oldest ones are kept.
constexpr size_t kQueuedDatagrams = 32;

// What the server answered to UDP ASSOCIATE.
struct UdpGrant {
  Destination relay;
  bool refused = false;  // it answered, and said no
};

class Socks5Client : public HandshakeProtocol {
 public:
  Socks5Client(const ProxyServer& server, const Destination& to, uint8_t command = kConnect,
               UdpGrant* grant = nullptr)
      : server_(server), to_(to), command_(command), grant_(grant) {}

  std::string opening() override {
    // The lengths are spelled out because the messages hold zero bytes, at which a plain literal
    // would end. Without a user only method 0, no authentication, is offered.
    if (server_.user.empty()) return std::string("\x05\x01\x00", 3);
    return std::string("\x05\x02\x00\x02", 4);
  }

  Verdict onData(std::string& in, std::string& out, DialFailure& failure) override {
    switch (phase_) {
      case Phase::Method: {
        if (in.size() < 2) return Verdict::NeedMore;
        uint8_t method = static_cast<uint8_t>(in[1]);
        in.erase(0, 2);
        if (method == 0x02 && !server_.user.empty()) {
          out += '\x01';
          out += static_cast<char>(server_.user.size());
          out += server_.user;
          out += static_cast<char>(server_.pass.size());
          out += server_.pass;
          phase_ = Phase::Auth;
          return Verdict::NeedMore;
        }
        if (method != 0x00) return refuse(failure, "socks server: no acceptable authentication");
        return request(out);
      }
      case Phase::Auth: {
        if (in.size() < 2) return Verdict::NeedMore;
        bool ok = in[1] == 0;
        in.erase(0, 2);
        if (!ok) return refuse(failure, "socks server: authentication failed");
        return request(out);
      }
      case Phase::Reply: {
        // VER REP RSV, then the bound address
        if (in.size() < 3) return Verdict::NeedMore;
        uint8_t rep = static_cast<uint8_t>(in[1]);
        if (rep != 0) {
          if (grant_) grant_->refused = true;
          return fail(failure, errorOfReply(rep), format("socks server: reply %d", rep));
        }
        ParsedAddress bound;
        auto parsed = parseSocksAddress(
            std::span(reinterpret_cast<const uint8_t*>(in.data()) + 3, in.size() - 3), bound);
        if (parsed == AddressParse::NeedMore) return Verdict::NeedMore;
        if (parsed == AddressParse::Bad) return fail(failure, DialError::General, "socks server: bad reply");
        if (grant_) grant_->relay = bound.destination;
        in.erase(0, 3 + bound.length);
        return Verdict::Open;
      }
    }
    return Verdict::Fail;
  }

 private:
  enum class Phase { Method, Auth, Reply };

  Verdict request(std::string& out) {
    out += '\x05';
    out += static_cast<char>(command_);
    out += '\x00';
    appendSocksAddress(out, to_);
    phase_ = Phase::Reply;
    return Verdict::NeedMore;
  }

  // Runs socksReplyCode() backwards: the first listed error whose code equals the reply wins, and
  // a code that none of them has becomes General.
  static DialError errorOfReply(uint8_t rep) {
    for (auto e : {DialError::Blocked, DialError::NetUnreachable, DialError::HostUnreachable, DialError::Refused,
                   DialError::TimedOut})
      if (socksReplyCode(e) == rep) return e;
    return DialError::General;
  }

  static Verdict fail(DialFailure& failure, DialError kind, std::string message) {
    failure = {kind, std::move(message)};
    return Verdict::Fail;
  }
  static Verdict refuse(DialFailure& failure, std::string message) {
    fail(failure, DialError::General, std::move(message));
    return Verdict::Refused;
  }

  ProxyServer server_;
  Destination to_;
  uint8_t command_;
  UdpGrant* grant_;
  Phase phase_ = Phase::Method;
};

class SocksUdp : public UdpSession {
 public:
  SocksUdp(Runtime& runtime, StreamDialer& dialer, const ProxyServer& server, std::shared_ptr<bool> refused,
           UdpReceive receive)
      : runtime_(runtime), refused_(std::move(refused)), receive_(std::move(receive)) {
    Destination any;
    any.ip = IpAddress{};  // 0.0.0.0:0: our datagrams may come from any address and port
    dial_ = dialThroughProxy(dialer, server.address,
                             std::make_unique<Socks5Client>(server, any, kUdpAssociate, &grant_),
                             [this](DialResult r) { associated(std::move(r)); });
  }

  void send(const Destination& to, std::span<const uint8_t> payload) override {
    if (dead_) return;
    if (!socket_.valid()) {
      if (queue_.size() < kQueuedDatagrams)
        queue_.push_back({to, std::string(reinterpret_cast<const char*>(payload.data()), payload.size())});
      return;
    }
    // For an IPv4 target the header is 3 + 7 = 10 bytes. The string is a member so that its
    // storage can be reused from one datagram to the next.
    datagram_.assign("\x00\x00\x00", 3);  // RSV RSV FRAG
    appendSocksAddress(datagram_, to);
    datagram_.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    ::send(socket_.get(), datagram_.data(), datagram_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  void associated(DialResult r) {
    dial_.reset();
    if (!r.ok()) {
      // Only a refusal is remembered for later sessions; other failures end just this one.
      if (grant_.refused) *refused_ = true;
      return die("udp associate: " + r.failure.message);
    }
    control_ = std::move(r.stream);
    if (Status s = connectRelay(); !s) return die("udp associate: " + s.error().message);
    // The association ends with the control connection.
    control_->setReadyHandler([this](bool, bool, bool failed) {
      char b[256];
      // No message is expected here once the association stands, so bytes are read and thrown
      // away. read() gives a negative errno, and -EAGAIN only means that nothing is there.
      ssize_t n = control_->read(b, sizeof b);
      if (failed || n == 0 || (n < 0 && n != -EAGAIN)) die("udp associate: the server ended the association");
    });
    control_->setInterest(true, false);
    // socket_ is valid by now, so these go straight out in the order they came instead of back
    // into the queue.
    auto queued = std::move(queue_);
    for (auto& d : queued) send(d.to, std::span(reinterpret_cast<const uint8_t*>(d.payload.data()), d.payload.size()));
  }

  // The relay's address; "any" in the reply means the server's own.
  Status connectRelay() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    getpeername(control_->kernelSocket(), reinterpret_cast<sockaddr*>(&peer), &len);
    auto server = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&peer), len);
    if (!grant_.relay.ip || !server) return Error{"no relay address"};
    IpAddress ip = *grant_.relay.ip;
    if (ip == IpAddress{} || ip == IpAddress{AF_INET6, {}}) ip = server->ip();
    auto relay = SocketAddress::from(ip, grant_.relay.port);
    auto fd = runtime_.dialer.socketFor(ip, SOCK_DGRAM);
    if (!fd) return fd.error();
    // Connecting the UDP socket makes the kernel drop datagrams from other sources and lets send()
    // go without an address.
    if (::connect(fd->get(), relay.get(), relay.length) != 0) return errorf("connect: %s", std::strerror(errno));
    auto w = runtime_.loop.watch(fd->get(), EPOLLIN, [this](uint32_t) { drain(); });
    if (!w) return w.error();
    // Stored only once every step has worked, so an earlier return leaves socket_ invalid.
    socket_ = std::move(*fd);
    watch_ = std::move(*w);
    return {};
  }

  void drain() {
    // The bound keeps a busy relay from holding the loop. recv() is called without MSG_DONTWAIT,
    // so the socket has to be non-blocking for the negative result to end the loop early.
    for (int i = 0; i < 64; ++i) {
      ssize_t n = ::recv(socket_.get(), buf_, sizeof buf_, 0);
      if (n < 0) return;
      // Three header bytes and at least one of the address, which also keeps size_t(n) - 3 below
      // from wrapping.
      if (n < 4 || buf_[2] != 0) continue;  // fragments are not supported: drop
      ParsedAddress from;
      if (parseSocksAddress(std::span<const uint8_t>(buf_ + 3, size_t(n) - 3), from) != AddressParse::Ok) continue;
      size_t head = 3 + from.length;
      receive_(from.destination, std::span<const uint8_t>(buf_ + head, size_t(n) - head));
    }
  }

  // May run inside control_'s own ready handler, so the stream is silenced and kept, not
  // destroyed. The watch goes before the descriptor it refers to. dead_ is set first, so a send()
  // made while the queue is handed back does nothing.
  void die(const std::string& why) {
    if (dead_) return;
    dead_ = true;
    watch_.reset();
    socket_.reset();
    if (control_) control_->setInterest(false, false);
    if (runtime_.verbose) runtime_.log(why);
    fail(std::move(queue_));
  }

  Runtime& runtime_;
  std::shared_ptr<bool> refused_;
  UdpReceive receive_;
  // The handshake writes here through a plain pointer. Declared before dial_, it is destroyed
  // after it.
  UdpGrant grant_;
  std::unique_ptr<Dial> dial_;
  std::unique_ptr<Stream> control_;
  Fd socket_;
  Watch watch_;
  std::vector<UdpDatagram> queue_;
  std::string datagram_;
  bool dead_ = false;
  uint8_t buf_[65536];
};

class SocksOutbound : public ProxyOutbound {
 public:
  SocksOutbound(Runtime& runtime, const ProxySettings& settings, std::string place)
      : ProxyOutbound(runtime, settings, std::move(place), [](const ProxyServer& s, const Destination& to) {
          return std::make_unique<Socks5Client>(s, to);
        }) {}

  // Until the server refused an association. The datagrams go to the
  // server's relay address beside the stream, so only a server reached
  // over plain TCP gets any.
  bool carriesUdp() const override { return plain_ && !*refused_; }

  Result<std::unique_ptr<UdpSession>> openUdp(UdpReceive receive) override {
    if (!carriesUdp()) return Error{"socks server: no UDP"};
    return std::unique_ptr<UdpSession>(std::make_unique<SocksUdp>(runtime_, dialer_, server_, refused_, std::move(receive)));
  }

 private:
  // Only goes from false to true, so a refusal lasts as long as this outbound.
  std::shared_ptr<bool> refused_ = std::make_shared<bool>(false);
};

}  // namespace

Result<std::unique_ptr<Outbound>> createSocksOutbound(const OutboundConfig& config, Runtime& runtime) {
  return std::unique_ptr<Outbound>(std::make_unique<SocksOutbound>(runtime, settingsAs<ProxySettings>(config.settings),
                                                                  placeName("outbound", config.index, config.tag)));
}

}  // namespace tvpn::proxy
