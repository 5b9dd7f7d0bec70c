#include "tests/integration/stealth/server/server_tls.h"

#include <sys/socket.h>

#include <openssl/err.h>

namespace tvpn::stealth {
namespace {

// A record's header (5 bytes) and its length; 0 while incomplete.
size_t wholeRecord(const std::string& raw) {
  if (raw.size() < 5) return 0;
  size_t n = 5 + (size_t(uint8_t(raw[3])) << 8 | uint8_t(raw[4]));
  return raw.size() >= n ? n : 0;
}

std::string openSslError() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

}  // namespace

bool sendAll(int fd, const void* data, size_t len) {
  auto p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

ServerTls::ServerTls(int fd, SSL* ssl) : fd_(fd), ssl_(ssl), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())) {
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
}

ServerTls::~ServerTls() { SSL_free(ssl_); }

bool ServerTls::feedRecord() {
  size_t n = wholeRecord(raw_);
  if (n == 0) return false;
  BIO_write(in_, raw_.data(), int(n));
  raw_.erase(0, n);
  return true;
}

bool ServerTls::flush() {
  char* data = nullptr;
  long n = BIO_get_mem_data(out_, &data);
  bool ok = n <= 0 || sendAll(fd_, data, size_t(n));
  (void)BIO_reset(out_);
  return ok;
}

bool ServerTls::receive() {
  char buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  raw_.append(buf, size_t(n));
  return true;
}

Status ServerTls::handshake(std::string alreadyRead) {
  raw_ = std::move(alreadyRead);
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    if (!flush()) return Error{"tls: the client went away"};
    if (r == 1) return {};
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return Error{"tls: " + openSslError()};
    while (!feedRecord())
      if (!receive()) return Error{"tls: the client closed during the handshake"};
  }
}

ssize_t ServerTls::readBuffered(uint8_t* buf, size_t len) {
  for (;;) {
    int r = SSL_read(ssl_, buf, int(len));
    int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    // Answers the record may ask for (a KeyUpdate's) go out at once.
    if (!flush()) return -1;
    if (r > 0) return r;
    if (e == SSL_ERROR_ZERO_RETURN) {
      ended_ = true;
      return 0;
    }
    if (e != SSL_ERROR_WANT_READ) return -1;
    if (!feedRecord()) return 0;
  }
}

ssize_t ServerTls::read(uint8_t* buf, size_t len) {
  for (;;) {
    ssize_t n = readBuffered(buf, len);
    if (n != 0 || ended_) return n;
    if (!receive()) return 0;
  }
}

bool ServerTls::write(const uint8_t* data, size_t len) {
  while (len > 0) {
    int chunk = int(std::min<size_t>(len, 1 << 14));
    if (SSL_write(ssl_, data, chunk) != chunk) return false;
    data += chunk;
    len -= size_t(chunk);
    // A large write goes out as it is sealed, not all at once at the end.
    if (BIO_ctrl_pending(out_) >= (1 << 16) && !flush()) return false;
  }
  return flush();
}

void ServerTls::close() {
  SSL_shutdown(ssl_);
  flush();
}

bool ServerTls::hasBuffered() const { return SSL_pending(ssl_) > 0 || wholeRecord(raw_) > 0; }

std::string ServerTls::takeRaw() { return std::move(raw_); }

}  // namespace tvpn::stealth
