#pragma once
// The test server's side of TLS: OpenSSL as the server over memory BIOs,
// with the socket ours. Bytes already read from the socket (the
// ClientHello's records) go in first; after that the socket's bytes are
// fed one whole record at a time and each is opened before the next goes
// in, so OpenSSL never holds a byte past the record it last opened: a flow
// that stops using TLS mid-connection takes the rest with takeRaw().
//
// Blocking, one connection per thread.
#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "common/result.h"

namespace tvpn::stealth {

class ServerTls {
 public:
  // Takes ownership of `ssl`; `fd` stays the caller's.
  ServerTls(int fd, SSL* ssl);
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  Status handshake(std::string alreadyRead);

  // Plaintext from the records already received, without waiting: > 0
  // bytes, 0 when a record more is needed (or the peer closed: ended()),
  // -1 on a failure.
  ssize_t readBuffered(uint8_t* buf, size_t len);
  // One recv() from the socket into the raw buffer; false at its end or on
  // an error.
  bool receive();
  // Blocks until plaintext comes: > 0 bytes, 0 at the end, -1 on a failure.
  ssize_t read(uint8_t* buf, size_t len);
  bool write(const uint8_t* data, size_t len);
  // close_notify, sent.
  void close();

  bool ended() const { return ended_; }
  bool hasBuffered() const;
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }
  // Raw bytes received and not fed to TLS; TLS is not used afterwards.
  std::string takeRaw();

 private:
  bool feedRecord();  // one whole record from raw_ into TLS; false if none
  bool flush();

  int fd_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  std::string raw_;
  bool ended_ = false;
};

// Sends all of data; false on an error.
bool sendAll(int fd, const void* data, size_t len);

}  // namespace tvpn::stealth
