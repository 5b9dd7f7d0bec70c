#include "proxy/wireguard/client_stack.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"

namespace tvpn::wireguard {

using proxy::DialCallback;
using proxy::DialError;
using proxy::DialFailure;
using proxy::DialResult;
using proxy::IpAddress;

namespace {

std::mutex& lwipLock() {
  static std::mutex m;
  return m;
}

void initLwip() {
  static std::once_flag once;
  std::call_once(once, [] { lwip_init(); });
}

ip_addr_t toLwip(const IpAddress& a) {
  ip_addr_t out;
  if (a.family == AF_INET) {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&out)->addr, a.bytes.data(), 4);
  } else {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&out)->addr, a.bytes.data(), 16);
    ip6_addr_clear_zone(ip_2_ip6(&out));
  }
  return out;
}

// The client stack gives a slow start no more than this to answer a SYN.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kTimerInterval = std::chrono::milliseconds(100);

}  // namespace

struct ClientStack::Netif {
  netif n{};
  bool added = false;
};

// One TCP connection of the stack; its fields are guarded by the lwIP lock.
class StackConnection {
 public:
  explicit StackConnection(ClientStack* stack) : stack(stack) {}
  ~StackConnection() {
    std::lock_guard lock(lwipLock());
    if (stack) stack->forget(this);
    if (stack && localPort) stack->releasePort(localPort);
    detach();
    if (received) pbuf_free(received);
  }
  // Leaves lwIP: no more callbacks for this object.
  void detach() {
    if (!pcb) return;
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
    pcb = nullptr;
  }
  void news() {
    if (stack) stack->markDirty(this);
  }

  ClientStack* stack;
  tcp_pcb* pcb = nullptr;
  uint16_t localPort = 0;
  pbuf* received = nullptr;
  bool connected = false;
  bool eof = false;
  bool failed = false;
  err_t error = ERR_OK;
  std::function<void()> onNews;  // loop thread, without the lock
};

namespace {

err_t onConnected(void* arg, tcp_pcb*, err_t) {
  auto* c = static_cast<StackConnection*>(arg);
  c->connected = true;
  c->news();
  return ERR_OK;
}

err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* c = static_cast<StackConnection*>(arg);
  if (!p) {
    c->eof = true;
  } else if (c->received) {
    pbuf_cat(c->received, p);
  } else {
    c->received = p;
  }
  c->news();
  return ERR_OK;
}

err_t onSent(void* arg, tcp_pcb*, u16_t) {
  static_cast<StackConnection*>(arg)->news();
  return ERR_OK;
}

void onError(void* arg, err_t err) {
  auto* c = static_cast<StackConnection*>(arg);
  c->pcb = nullptr;  // lwIP has freed it
  c->failed = true;
  c->error = err;
  c->news();
}

err_t copyOut(netif* n, pbuf* p) {
  std::vector<uint8_t> packet(p->tot_len);
  pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
  static_cast<ClientStack*>(n->state)->queuePacket(std::move(packet));
  return ERR_OK;
}
err_t output4(netif* n, pbuf* p, const ip4_addr_t*) { return copyOut(n, p); }
err_t output6(netif* n, pbuf* p, const ip6_addr_t*) { return copyOut(n, p); }

int g_mtu = 1420;  // read by netifInit under the lock
err_t netifInit(netif* n) {
  n->name[0] = 'w', n->name[1] = 'g';
  n->output = output4;
  n->output_ip6 = output6;
  n->mtu = static_cast<u16_t>(g_mtu);
#if LWIP_ND6_ALLOW_RA_UPDATES
  n->mtu6 = static_cast<u16_t>(g_mtu);
#endif
  n->flags = NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

// The stream the relay sees. Readiness is level-triggered: while a wanted
// condition holds, the handler is called again on the next loop turn.
class StackStream : public proxy::Stream {
 public:
  explicit StackStream(std::unique_ptr<StackConnection> c) : c_(std::move(c)) {
    c_->onNews = [this] { dispatch(); };
  }
  ~StackStream() override { *alive_ = false; }

  ssize_t read(void* buf, size_t len) override {
    std::lock_guard lock(lwipLock());
    if (c_->received) {
      u16_t n = static_cast<u16_t>(std::min<size_t>({len, c_->received->tot_len, 0xffff}));
      pbuf_copy_partial(c_->received, buf, n, 0);
      c_->received = pbuf_free_header(c_->received, n);
      if (c_->pcb) tcp_recved(c_->pcb, n);
      return n;
    }
    if (c_->eof) return 0;
    if (c_->failed) return -ECONNRESET;
    return -EAGAIN;
  }

  ssize_t write(const void* buf, size_t len) override {
    std::lock_guard lock(lwipLock());
    if (c_->failed || !c_->pcb) return -EPIPE;
    size_t n = std::min<size_t>({len, tcp_sndbuf(c_->pcb), 0xffff});
    if (n == 0) return -EAGAIN;
    err_t e = tcp_write(c_->pcb, buf, static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY);
    if (e == ERR_MEM) return -EAGAIN;
    if (e != ERR_OK) return -EIO;
    tcp_output(c_->pcb);
    return static_cast<ssize_t>(n);
  }

  void shutdownWrite() override {
    std::lock_guard lock(lwipLock());
    if (c_->pcb) tcp_shutdown(c_->pcb, 0, 1);
  }

  void setReadyHandler(ReadyHandler handler) override { handler_ = std::move(handler); }

  void setInterest(bool read, bool write) override {
    wantRead_ = read, wantWrite_ = write;
    std::lock_guard lock(lwipLock());
    c_->news();
  }

 private:
  void dispatch() {
    bool readable, writable, failed;
    {
      std::lock_guard lock(lwipLock());
      readable = c_->received || c_->eof || c_->failed;
      writable = c_->pcb && tcp_sndbuf(c_->pcb) > 0;
      failed = c_->failed;
    }
    if (!handler_ || !((wantRead_ && readable) || (wantWrite_ && writable) || failed)) return;
    auto alive = alive_;
    handler_(readable, writable, failed);
    if (!*alive) return;
    std::lock_guard lock(lwipLock());
    bool again = (wantRead_ && (c_->received || c_->eof)) || (wantWrite_ && c_->pcb && tcp_sndbuf(c_->pcb) > 0);
    if (again) c_->news();
  }

  std::unique_ptr<StackConnection> c_;
  ReadyHandler handler_;
  bool wantRead_ = false, wantWrite_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class StackDial : public proxy::Dial {
 public:
  StackDial(proxy::Loop& loop, std::unique_ptr<StackConnection> c, DialCallback done)
      : c_(std::move(c)), done_(std::move(done)) {
    c_->onNews = [this] { check(); };
    timeout_ = loop.after(std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout),
                          [this] { finish({}, {DialError::TimedOut, "wireguard: connect timed out"}); });
  }

 private:
  void check() {
    bool connected, failed;
    err_t error;
    {
      std::lock_guard lock(lwipLock());
      connected = c_->connected, failed = c_->failed, error = c_->error;
    }
    if (connected) return finish(std::make_unique<StackStream>(std::move(c_)), {});
    if (failed)
      finish({}, error == ERR_RST ? DialFailure{DialError::Refused, "wireguard: connection refused"}
                                  : DialFailure{DialError::General, "wireguard: connection failed"});
  }

  void finish(std::unique_ptr<proxy::Stream> stream, DialFailure failure) {
    timeout_.cancel();
    c_.reset();  // a failed or timed-out attempt leaves lwIP now
    DialResult r;
    r.stream = std::move(stream);
    r.failure = std::move(failure);
    auto done = std::move(done_);
    done(std::move(r));  // may destroy this
  }

  std::unique_ptr<StackConnection> c_;
  DialCallback done_;
  proxy::Timer timeout_;
};

}  // namespace

ClientStack::ClientStack(proxy::Loop& loop, TunnelPorts& ports, SendPacket send, std::function<void()> flush)
    : loop_(loop), ports_(ports), send_(std::move(send)), flush_(std::move(flush)), netif_(std::make_unique<Netif>()) {}

ClientStack::~ClientStack() {
  std::lock_guard lock(lwipLock());
  for (StackConnection* c : live_) {
    c->detach();
    c->stack = nullptr;
  }
  if (netif_->added) netif_remove(&netif_->n);
}

Status ClientStack::start(const std::optional<IpAddress>& v4, const std::optional<IpAddress>& v6, int mtu) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return Error{std::string("eventfd: ") + std::strerror(errno)};
  event_.reset(fd);
  auto w = loop_.watch(fd, EPOLLIN, [this](uint32_t) { onWake(); });
  if (!w) return w.error();
  watch_ = std::move(*w);
  {
    std::lock_guard lock(lwipLock());
    initLwip();
    g_mtu = mtu;
    ip4_addr_t addr{}, mask{}, gw{};
    if (v4) {
      std::memcpy(&addr.addr, v4->bytes.data(), 4);
      mask.addr = 0xffffffff;
    }
    if (!netif_add(&netif_->n, &addr, &mask, &gw, this, netifInit, ip_input)) return Error{"client stack: netif"};
    netif_->added = true;
    if (v6) {
      ip6_addr_t a6{};
      std::memcpy(a6.addr, v6->bytes.data(), 16);
      s8_t index = 0;
      if (netif_add_ip6_address(&netif_->n, &a6, &index) != ERR_OK) return Error{"client stack: ipv6 address"};
      netif_ip6_addr_set_state(&netif_->n, index, IP6_ADDR_PREFERRED);
    }
#if LWIP_IPV6_SEND_ROUTER_SOLICIT
    netif_->n.rs_count = 0;  // nothing to discover inside a tunnel
#endif
    netif_set_up(&netif_->n);
  }
  tick();
  return {};
}

void ClientStack::input(Bytes packet) {
  std::lock_guard lock(lwipLock());
  if (!netif_->added || packet.size() > 0xffff) return;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
  if (netif_->n.input(p, &netif_->n) != ERR_OK) pbuf_free(p);
}

std::unique_ptr<proxy::Dial> ClientStack::connect(const IpAddress& ip, uint16_t port, DialCallback done) {
  auto c = std::make_unique<StackConnection>(this);
  {
    std::lock_guard lock(lwipLock());
    ip_addr_t to = toLwip(ip);
    c->pcb = tcp_new_ip_type(ip.family == AF_INET ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
    if (c->pcb) {
      live_.insert(c.get());
      tcp_arg(c->pcb, c.get());
      tcp_recv(c->pcb, onRecv);
      tcp_sent(c->pcb, onSent);
      tcp_err(c->pcb, onError);
      tcp_bind_netif(c->pcb, &netif_->n);
      c->localPort = ports_.take(TunnelPorts::Tcp, loop_.now());
      const ip_addr_t* any = ip.family == AF_INET ? IP4_ADDR_ANY : IP6_ADDR_ANY;
      if (c->localPort == 0 || tcp_bind(c->pcb, any, c->localPort) != ERR_OK ||
          tcp_connect(c->pcb, &to, port, onConnected) != ERR_OK) {
        tcp_abort(c->pcb);
        c->pcb = nullptr;
        c->failed = true;
        c->news();
      }
    } else {
      c->failed = true;
      live_.insert(c.get());
      c->news();
    }
  }
  return std::make_unique<StackDial>(loop_, std::move(c), std::move(done));
}

void ClientStack::markDirty(StackConnection* c) {
  dirty_.insert(c);
  wake();
}

void ClientStack::forget(StackConnection* c) {
  dirty_.erase(c);
  live_.erase(c);
}

void ClientStack::queuePacket(std::vector<uint8_t> packet) {
  packets_.push_back(std::move(packet));
  wake();
}

void ClientStack::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
}

// Sends what lwIP queued, then tells each connection with news, one at a
// time, so that one closed by another's handler is never called.
void ClientStack::onWake() {
  uint64_t count;
  [[maybe_unused]] ssize_t r = ::read(event_.get(), &count, sizeof count);
  std::vector<std::vector<uint8_t>> packets;
  {
    std::lock_guard lock(lwipLock());
    packets.swap(packets_);
  }
  for (const auto& p : packets) send_(p);
  if (!packets.empty()) flush_();
  for (;;) {
    StackConnection* c;
    {
      std::lock_guard lock(lwipLock());
      if (dirty_.empty()) break;
      c = *dirty_.begin();
      dirty_.erase(dirty_.begin());
    }
    if (c->onNews) c->onNews();
  }
}

void ClientStack::tick() {
  {
    std::lock_guard lock(lwipLock());
    sys_check_timeouts();
  }
  timer_ = loop_.after(kTimerInterval, [this] { tick(); });
}

}  // namespace tvpn::wireguard
