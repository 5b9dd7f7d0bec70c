#include "proxy/net/dialer.h"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "proxy/net/interface.h"

namespace tvpn::proxy {
namespace {

bool bindToDevice(int fd, const std::string& dev) {
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev.c_str(), static_cast<socklen_t>(dev.size())) == 0;
}

std::string boundDevice(int fd) {
  char name[IF_NAMESIZE + 1] = {};
  socklen_t len = IF_NAMESIZE;
  if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) != 0) return {};
  return std::string(name, strnlen(name, len));
}

bool socketCookie(int fd, uint64_t& cookie) {
  socklen_t len = sizeof cookie;
  return getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) == 0;
}

// A socket not yet connected has no local address and counts as fine.
bool hasLocalAddress(int fd, const std::vector<IpAddress>& addresses) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return true;
  auto sa = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&local), len);
  if (!sa || sa->ip() == IpAddress{sa->family(), {}}) return true;
  return std::find(addresses.begin(), addresses.end(), sa->ip()) != addresses.end();
}

const std::vector<IpAddress>& addressesOf(const Uplink& uplink, const std::string& dev) {
  static const std::vector<IpAddress> none;
  auto it = uplink.addresses.find(dev);
  return it == uplink.addresses.end() ? none : it->second;
}

}  // namespace

DialError dialErrorOf(int err) {
  switch (err) {
    case ECONNREFUSED: return DialError::Refused;
    case ENETUNREACH: return DialError::NetUnreachable;
    case EHOSTUNREACH: return DialError::HostUnreachable;
    case ETIMEDOUT: return DialError::TimedOut;
    default: return DialError::General;
  }
}

std::string Dialer::interfaceName() {
  if (followed_) return interface_;
  // The default route may move (another network); a second is fresh enough.
  auto now = loop_.now();
  if (now - interfaceRead_ > std::chrono::seconds(1)) {
    interface_ = defaultRouteInterface();
    interfaceRead_ = now;
  }
  return interface_;
}

Result<Fd> Dialer::socketFor(const IpAddress& to, int type) {
  Fd fd(::socket(to.family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errorf("socket: %s", std::strerror(errno));
  if (type == SOCK_STREAM) {
    // What the program wrote in one piece leaves at once: its own stack
    // already chose whether to coalesce, and the relay must not add a
    // round trip of the far side's latency to each small write.
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (to.isLoopback()) return fd;
  // A datagram socket waits on the last interface for a route to return;
  // a connection would only hang.
  if (offline_ && type == SOCK_STREAM) return Error{"no default route"};
  std::string dev = interfaceName();
  if (!dev.empty() && !bindToDevice(fd.get(), dev)) return errorf("bind to %s: %s", dev, std::strerror(errno));
  // Unbound ones too (no uplink known yet): the first one found binds them.
  remember(fd.get(), type);
  return fd;
}

void Dialer::remember(int fd, int type) {
  uint64_t cookie = 0;
  if (socketCookie(fd, cookie)) made_[fd] = {cookie, type};
}

void Dialer::useUplink(const Uplink& uplink) {
  offline_ = followed_ && !uplink.online();
  if (!uplink.online()) return;
  interface_ = uplink.interface;
  interfaceRead_ = loop_.now();
  for (auto it = made_.begin(); it != made_.end();) {
    uint64_t cookie = 0;
    if (!socketCookie(it->first, cookie) || cookie != it->second.cookie) {
      it = made_.erase(it);  // closed since; the number may be another socket's now
      continue;
    }
    // Reading a socket another thread owns is harmless, even if its number
    // was reused since the check: only changes go to the owner.
    std::string dev = boundDevice(it->first);
    if (it->second.type == SOCK_DGRAM) {
      if (dev != interface_) onOwner(it->first, it->second, [dev = interface_](int fd) { bindToDevice(fd, dev); });
    } else if (!uplink.carries(dev) || !hasLocalAddress(it->first, addressesOf(uplink, dev))) {
      onOwner(it->first, it->second, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
    }
    ++it;
  }
}

void Dialer::handedTo(int fd, Loop& owner) {
  auto it = made_.find(fd);
  if (it != made_.end()) it->second.owner = &owner;
}

void Dialer::onOwner(int fd, const Made& made, std::function<void(int fd)> change) {
  if (!made.owner) return change(fd);
  made.owner->post([fd, cookie = made.cookie, change = std::move(change)] {
    uint64_t now = 0;
    if (socketCookie(fd, now) && now == cookie) change(fd);
  });
}

namespace {

// A zero timeout makes this a mere look. A failed connect also counts as answered, since poll
// reports errors too; connected() tells the two apart.
bool answered(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1;
}

class Connect : public Dial {
 public:
  // The deadline is fixed here, so time spent on resolving the host is taken from the time left
  // for the attempts.
  Connect(Dialer& dialer, std::string host, uint16_t port, Dialer::Connected done)
      : dialer_(dialer), host_(std::move(host)), port_(port), done_(std::move(done)),
        deadline_(dialer.loop().now() + dialer.totalTimeout) {}

  // Starts from the loop, never inside connect(): the caller must hold the
  // Dial before its callback can run.
  void begin(Families families) {
    timer_ = dialer_.loop().after(std::chrono::milliseconds(0), [this, families] { resolve(families); });
  }

 private:
  void resolve(Families families) {
    if (auto now = dialer_.resolver().immediate(host_, families)) return resolved(std::move(*now));
    lookup_ = dialer_.resolver().lookup(host_, families, [this](auto r) { resolved(std::move(r)); });
  }

  void resolved(Result<std::vector<IpAddress>> r) {
    if (!r) return finish(Fd(), {DialError::HostUnreachable, r.error().message});
    addresses_ = std::move(r.value());
    next();
  }

  // Gives up the current attempt, if there is one, and starts the next. Addresses that fail at
  // once are passed over in this loop; it returns as soon as one is pending.
  void next() {
    // The watch goes before the socket, because epoll can remove the descriptor only while it is
    // open.
    watch_.reset();
    timer_.cancel();
    socket_.reset();
    while (index_ < addresses_.size()) {
      const IpAddress& ip = addresses_[index_++];
      auto fd = dialer_.socketFor(ip, SOCK_STREAM);
      if (!fd) {
        lastError_ = {DialError::General, fd.error().message};
        continue;
      }
      auto to = SocketAddress::from(ip, port_);
      if (::connect(fd->get(), to.get(), to.length) != 0 && errno != EINPROGRESS) {
        int err = errno;
        lastError_ = {dialErrorOf(err), format("connect %s: %s", to.text(), std::strerror(err))};
        continue;
      }
      socket_ = std::move(*fd);
      current_ = to.text();
      // A near peer (another namespace, the LAN) often answers within
      // connect(): take the result now instead of a loop turn later.
      if (answered(socket_.get())) return connected();
      auto w = dialer_.loop().watch(socket_.get(), EPOLLOUT, [this](uint32_t) { connected(); });
      if (!w) {
        lastError_ = {DialError::General, w.error().message};
        continue;
      }
      watch_ = std::move(*w);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - dialer_.loop().now());
      // index_ already points past this address, so the test asks whether another one follows.
      // With 10 s left and an attemptTimeout of 4 s, an earlier address gets 4 s and the last one
      // all that remains.
      auto wait = index_ < addresses_.size() ? std::min(left, dialer_.attemptTimeout) : left;
      // Past the deadline the time left is negative and becomes 0, so the attempt times out in a
      // coming loop turn.
      timer_ = dialer_.loop().after(std::max(wait, std::chrono::milliseconds(0)), [this] {
        lastError_ = {DialError::TimedOut, format("connect %s: timed out", current_)};
        next();
      });
      return;
    }
    finish(Fd(), lastError_);
  }

  // Writable means just that the connect has ended; SO_ERROR says how.
  void connected() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      lastError_ = {dialErrorOf(err), format("connect %s: %s", current_, std::strerror(err))};
      return next();
    }
    // This may run inside the watch's own callback, which is fine: the loop frees the registration
    // after the round.
    watch_.reset();
    timer_.cancel();
    finish(std::move(socket_), {});
  }

  void finish(Fd fd, DialFailure failure) {
    // Moved to a local first, because the callback may destroy this object and done_ with it.
    // Callers return right after finish() and touch no member.
    auto done = std::move(done_);
    done(std::move(fd), std::move(failure));  // may destroy this
  }

  Dialer& dialer_;
  std::string host_;
  uint16_t port_;
  Dialer::Connected done_;
  Loop::Clock::time_point deadline_;
  std::unique_ptr<Resolver::Lookup> lookup_;
  std::vector<IpAddress> addresses_;
  size_t index_ = 0;
  Fd socket_;
  // Declared after socket_, so it is destroyed first, while the descriptor is still open.
  Watch watch_;
  Timer timer_;
  std::string current_;
  // This first value is what the caller gets when the lookup succeeds with an empty list.
  DialFailure lastError_{DialError::HostUnreachable, "no address"};
};

}  // namespace

// Even an instant failure reaches done from a later loop turn, after the caller has received the
// Dial. Destroying the Dial drops its watch and timer, which ends a pending attempt without a call
// to done.
std::unique_ptr<Dial> Dialer::connect(const std::string& host, uint16_t port, Families families, Connected done) {
  auto c = std::make_unique<Connect>(*this, host, port, std::move(done));
  c->begin(families);
  return c;
}

}  // namespace tvpn::proxy
