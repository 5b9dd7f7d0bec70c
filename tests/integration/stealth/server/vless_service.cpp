#include "tests/integration/stealth/server/vless_service.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/integration/stealth/server/vision_relay.h"

namespace tvpn::stealth {
namespace {

constexpr size_t kBuffer = 1 << 16;

int connectTo(const std::string& host, uint16_t port, bool udp) {
  addrinfo hints{};
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Sends plaintext from the client on to the destination: as it is for
// TCP; for UDP each whole datagram, keeping a partial one in `pending`.
bool toDestination(int dest, bool udp, std::string& pending) {
  if (!udp) {
    bool ok = sendAll(dest, pending.data(), pending.size());
    pending.clear();
    return ok;
  }
  size_t at = 0;
  while (pending.size() - at >= 2) {
    size_t n = size_t(uint8_t(pending[at])) << 8 | uint8_t(pending[at + 1]);
    if (pending.size() - at - 2 < n) break;
    send(dest, pending.data() + at + 2, n, 0);  // a lost datagram is UDP's way
    at += 2 + n;
  }
  pending.erase(0, at);
  return true;
}

// Client to destination and back until both directions have ended.
void relay(ServerTls& tls, int dest, bool udp, std::string pending) {
  bool up = true, down = true;
  std::string buf(kBuffer + 2, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
  auto drainClient = [&] {
    ssize_t n;
    while ((n = tls.readBuffered(bytes, kBuffer)) > 0) pending.append(buf.data(), size_t(n));
    if (!toDestination(dest, udp, pending) || n < 0 || tls.ended()) {
      up = false;
      shutdown(dest, SHUT_WR);
    }
  };
  if (!toDestination(dest, udp, pending)) return;
  while (up || (down && !udp)) {
    if (up && tls.hasBuffered()) drainClient();
    pollfd fds[2] = {{tls.fd(), short(up ? POLLIN : 0), 0}, {dest, short(down ? POLLIN : 0), 0}};
    if (poll(fds, 2, udp ? 30000 : -1) <= 0) break;
    if (up && fds[0].revents) {
      if (!tls.receive()) {
        up = false;
        shutdown(dest, SHUT_WR);
      } else {
        drainClient();
      }
    }
    if (down && fds[1].revents) {
      ssize_t n = recv(dest, bytes + 2, kBuffer, 0);
      if (n <= 0 && !udp) {
        down = false;
        tls.close();
        shutdown(tls.fd(), SHUT_WR);
      } else if (n > 0) {
        if (udp) {
          bytes[0] = uint8_t(n >> 8);
          bytes[1] = uint8_t(n);
        }
        if (!tls.write(udp ? bytes : bytes + 2, size_t(n) + (udp ? 2 : 0))) break;
      }
    }
  }
}

}  // namespace

Result<size_t> parseVlessRequest(std::string_view data, VlessRequest& out) {
  auto at = [&](size_t i) { return uint8_t(data[i]); };
  if (data.empty()) return size_t(0);
  if (at(0) != 0) return Error{"vless: version is not 0"};
  if (data.size() < 18) return size_t(0);
  std::memcpy(out.id.data(), data.data() + 1, 16);
  size_t p = 18 + at(17);
  if (data.size() < p + 4) return size_t(0);
  out.addons.assign(data.substr(18, at(17)));
  out.command = at(p);
  out.port = uint16_t(at(p + 1) << 8 | at(p + 2));
  uint8_t type = at(p + 3);
  p += 4;
  char text[INET6_ADDRSTRLEN];
  if (type == 1 || type == 3) {
    size_t n = type == 1 ? 4 : 16;
    if (data.size() < p + n) return size_t(0);
    inet_ntop(type == 1 ? AF_INET : AF_INET6, data.data() + p, text, sizeof text);
    out.host = text;
    return p + n;
  }
  if (type != 2) return Error{"vless: unknown address type"};
  if (data.size() < p + 1 || data.size() < p + 1 + at(p)) return size_t(0);
  out.host.assign(data.substr(p + 1, at(p)));
  return p + 1 + at(p);
}

void serveVless(ServerTls& tls, const UserId& id, const std::function<void(const std::string&)>& log) {
  std::string got;
  VlessRequest request;
  uint8_t buf[4096];
  for (;;) {
    auto used = parseVlessRequest(got, request);
    if (!used) return log(used.error().message);
    if (*used > 0) {
      got.erase(0, *used);
      break;
    }
    ssize_t n = tls.read(buf, sizeof buf);
    if (n <= 0) return log("vless: no request");
    got.append(reinterpret_cast<char*>(buf), size_t(n));
  }
  if (request.id != id) return log("vless: unknown user");
  if (request.command != 1 && request.command != 2) return log("vless: command not served");
  bool udp = request.command == 2;
  int dest = connectTo(request.host, request.port, udp);
  if (dest < 0) return log("vless: cannot reach " + request.host);
  bool vision = !udp && addonsFlow(request.addons) == "xtls-rprx-vision";
  log(std::string("vless: ") + (udp ? "udp " : "tcp ") + request.host + ":" + std::to_string(request.port) +
      (vision ? " (vision)" : ""));
  static const uint8_t kAnswer[2] = {0, 0};
  if (tls.write(kAnswer, sizeof kAnswer)) {
    if (vision) log(relayVision(tls, dest, id, std::move(got)));
    else relay(tls, dest, udp, std::move(got));
  }
  ::close(dest);
}

}  // namespace tvpn::stealth
