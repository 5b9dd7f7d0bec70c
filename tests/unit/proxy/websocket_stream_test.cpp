// The WebSocket layer end to end against a server in a thread over a
// socket pair, so the sanitizers see the layer's buffers at work: the
// upgrade and its key, the server's frames cut anywhere (a fragmented
// message, a ping, a payload four times the layer's buffer), our masked
// frames (the pong, the data), and the server's close as the end.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <thread>

#include "common/base64.h"
#include "common/json.h"
#include "proxy/core/socket_stream.h"
#include "proxy/net/dialer.h"
#include "proxy/net/resolver.h"
#include "proxy/transport/websocket.h"
#include "tests/support/fd_io.h"

namespace tvpn::proxy {
namespace {

constexpr size_t kBig = 4 * 64 * 1024 + 123;

void writeAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 7000));
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

using test::readExactly;

std::string frame(uint8_t first, const std::string& payload) {
  std::string f(1, static_cast<char>(first));
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>(payload.size() >> shift);
  }
  return f + payload;
}

// One client frame, unmasked: "opcode:payload", or why it is wrong.
std::string clientFrame(int fd) {
  std::string head = readExactly(fd, 2);
  if (head.size() < 2 || !(head[1] & 0x80)) return "not masked";
  size_t len = head[1] & 0x7f;
  if (len == 126) {
    std::string ext = readExactly(fd, 2);
    len = uint8_t(ext[0]) << 8 | uint8_t(ext[1]);
  }
  std::string mask = readExactly(fd, 4), payload = readExactly(fd, len);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
  return std::to_string(head[0] & 0x0f) + ":" + payload;
}

struct Seen {
  std::string request, frames;
};

void serve(int fd, Seen& seen) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (::read(fd, &c, 1) != 1) return;
    request += c;
  }
  seen.request = request;
  size_t at = request.find("Sec-WebSocket-Key: ") + 19;
  std::string text = request.substr(at, request.find("\r\n", at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string big(kBig, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  writeAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                   base64(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) + "\r\n\r\n" +
                   frame(0x01, "ab") + frame(0x89, "p1") + frame(0x80, "c") + frame(0x82, big));
  seen.frames = clientFrame(fd) + " " + clientFrame(fd);
  writeAll(fd, frame(0x88, "\x03\xe8"));
  seen.frames += " " + clientFrame(fd);
}

TEST(WebSocketStream, UpgradesFramesAndCloses) {
  auto loop = Loop::create().value();
  Resolver resolver(*loop, {});
  Dialer dialer(*loop, resolver);
  Options options;
  Runtime runtime{*loop, options, dialer, nullptr, nullptr, false, {}};
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Fd client(sv[0]), server(sv[1]);
  fcntl(client.get(), F_SETFL, O_NONBLOCK);
  Seen seen;
  std::thread peer([&] { serve(server.get(), seen); });

  auto settings = parseWebSocket(parseJson(R"({"wsSettings":{"path":"/ws","headers":{"Host":"cdn.test"}}})").value());
  ASSERT_TRUE(settings) << settings.error().message;
  ServerAddress address{"192.0.2.1", 8080};
  std::string name = "192.0.2.1", got, error;
  std::unique_ptr<Stream> stream;
  bool sent = false;
  auto dial = openWebSocket(runtime, **settings, TransportTarget{address, name, false},
                            std::make_unique<SocketStream>(*loop, std::move(client)), [&](DialResult r) {
                              if (!r.ok()) {
                                error = r.failure.message;
                                return loop->stop();
                              }
                              stream = std::move(r.stream);
                              stream->setReadyHandler([&](bool, bool, bool) {
                                if (!sent && stream->write("hello", 5) == 5) sent = true;
                                char buf[10000];
                                for (ssize_t n; (n = stream->read(buf, sizeof buf)) != -EAGAIN;) {
                                  if (n <= 0) return loop->stop();
                                  got.append(buf, static_cast<size_t>(n));
                                }
                                stream->setInterest(true, !sent);
                              });
                              stream->setInterest(true, true);
                            });
  auto guard = loop->after(std::chrono::seconds(10), [&] { loop->stop(); });
  loop->run();
  stream.reset();  // our end closes: the peer's last read ends
  peer.join();

  ASSERT_EQ(error, "");
  EXPECT_EQ(seen.request.substr(0, seen.request.find("\r\n")), "GET /ws HTTP/1.1");
  EXPECT_NE(seen.request.find("\r\nHost: cdn.test\r\n"), std::string::npos);
  EXPECT_NE(seen.request.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
  ASSERT_EQ(got.size(), 3 + kBig);
  EXPECT_EQ(got.substr(0, 3), "abc");
  for (size_t i = 0; i < kBig; ++i)
    if (got[3 + i] != static_cast<char>(i * 31)) FAIL() << "byte " << i << " differs";
  // The pong and our data, in either order, then our answer to the close.
  EXPECT_TRUE(seen.frames == "10:p1 2:hello 8:\x03\xe8" || seen.frames == "2:hello 10:p1 8:\x03\xe8") << seen.frames;
}

}  // namespace
}  // namespace tvpn::proxy
