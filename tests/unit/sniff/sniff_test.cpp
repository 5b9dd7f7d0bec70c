#include "proxy/sniff/sniff.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstring>

namespace tvpn::proxy::sniff {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* h) {
  Bytes out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

// What a real TLS client sends first: OpenSSL's ClientHello record.
std::string clientHello(const char* serverName) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  if (serverName) SSL_set_tlsext_host_name(ssl, serverName);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string hello(data, size_t(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

TEST(SniffHttp, HostHeaderOfTheFirstRequest) {
  struct Case {
    const char* data;
    Status status;
    const char* host;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: Example.TEST\r\n\r\n", Status::Found, "example.test"},
      {"POST /x HTTP/1.0\r\nUser-Agent: a\r\nhOsT:  api.example.test:8080 \r\n\r\n", Status::Found,
       "api.example.test"},
      {"GET / HTTP/1.1\r\nHost: exam", Status::NeedMore, ""},
      {"GE", Status::NeedMore, ""},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", Status::NotThis, ""},  // no Host
      {"GET / HTTP/1.1\r\nHost: 192.0.2.1\r\n\r\n", Status::NotThis, ""},
      {"GET / HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n", Status::NotThis, ""},
      {"GET / HTTP/1.1\r\nHost: bad name\r\n\r\n", Status::NotThis, ""},
      {"SSH-2.0-OpenSSH_9.2\r\n", Status::NotThis, ""},
      {"\x16\x03\x01", Status::NotThis, ""},
  };
  for (const Case& c : cases) {
    Sniffed s = sniffHttp(c.data);
    EXPECT_EQ(s.status, c.status) << c.data;
    EXPECT_EQ(s.host, c.host) << c.data;
  }
  std::string endless = "GET / HTTP/1.1\r\n" + std::string(kMaxSniffBytes, 'a');
  EXPECT_EQ(sniffHttp(endless).status, Status::NotThis);  // the wait has an end
}

TEST(SniffTls, ServerNameOfARealClientHello) {
  std::string hello = clientHello("www.example.test");
  Sniffed s = sniffTls(hello);
  EXPECT_EQ(s.status, Status::Found);
  EXPECT_EQ(s.host, "www.example.test");
  for (size_t cut : {size_t(0), size_t(3), size_t(5), hello.size() / 2, hello.size() - 1}) {
    EXPECT_EQ(sniffTls(hello.substr(0, cut)).status, Status::NeedMore) << cut;
  }
  EXPECT_EQ(sniffTls(clientHello(nullptr)).status, Status::NotThis);
  EXPECT_EQ(sniffTls("GET / HTTP/1.1\r\n").status, Status::NotThis);
}

TEST(SniffTls, ClientHelloSpanningRecords) {
  // Large ClientHellos (post-quantum key shares) come in several records.
  std::string record = clientHello("split.example.test");
  std::string message = record.substr(5), split;
  for (size_t at = 0; at < message.size(); at += 100) {
    std::string part = message.substr(at, 100);
    split += std::string{0x16, 0x03, 0x01, char(part.size() >> 8), char(part.size())} + part;
  }
  EXPECT_EQ(sniffTls(split).host, "split.example.test");
  EXPECT_EQ(sniffTls(split.substr(0, split.size() - 1)).status, Status::NeedMore);
}

TEST(SniffTls, CorruptLengthsNeverReadPastTheEnd) {
  std::string hello = clientHello("www.example.test");
  for (size_t i = 5; i < hello.size(); ++i) {
    std::string bad = hello;
    bad[i] = char(0xff);
    Sniffed s = sniffTls(bad);
    if (s.status == Status::Found) {
      EXPECT_FALSE(s.host.empty());
    }
  }
}

// RFC 9001, appendix A.1: the client's Initial keys for this connection id.
const Bytes kDcid = hex("8394c8f03e515708");
const Bytes kKey = hex("1f369613dd76d5467730efcbe3b1a22d");
const Bytes kIv = hex("fa044b2f42a3fd3b46fb255c");
const Bytes kHp = hex("9f50449e04a0e810283a1e9933adedd2");

Bytes cryptoFrame(uint64_t offset, std::string_view data) {
  // CRYPTO, offset and length as 4-byte varints.
  Bytes f = {0x06};
  for (uint64_t v : {offset, uint64_t(data.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(uint8_t((shift == 24 ? 0x80 : 0) | (v >> shift)));
  }
  for (char c : data) f.push_back(uint8_t(c));
  return f;
}

// A protected client Initial (version 1) carrying `frames`, padded to 1200.
Bytes sealInitial(Bytes frames, uint16_t pn) {
  Bytes header = {0xc1, 0, 0, 0, 1, uint8_t(kDcid.size())};  // long header, Initial, 2-byte packet number
  header.insert(header.end(), kDcid.begin(), kDcid.end());
  header.push_back(0);  // no source connection id
  header.push_back(0);  // no token
  size_t payloadLen = 1200 - header.size() - 2 - 2 - 16;
  if (frames.size() < payloadLen) frames.resize(payloadLen, 0);  // PADDING
  size_t length = 2 + frames.size() + 16;
  header.push_back(uint8_t(0x40 | length >> 8));
  header.push_back(uint8_t(length));
  size_t pnOffset = header.size();
  header.push_back(uint8_t(pn >> 8));
  header.push_back(uint8_t(pn));
  uint8_t nonce[12];
  std::memcpy(nonce, kIv.data(), 12);
  nonce[10] ^= uint8_t(pn >> 8);
  nonce[11] ^= uint8_t(pn);
  Bytes sealed(frames.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kKey.data(), nonce);
  EVP_EncryptUpdate(ctx, nullptr, &n, header.data(), int(header.size()));
  EVP_EncryptUpdate(ctx, sealed.data(), &n, frames.data(), int(frames.size()));
  EVP_EncryptFinal_ex(ctx, sealed.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + frames.size());
  EVP_CIPHER_CTX_free(ctx);
  Bytes packet = header;
  packet.insert(packet.end(), sealed.begin(), sealed.end());
  uint8_t mask[16];
  ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kHp.data(), nullptr);
  EVP_EncryptUpdate(ctx, mask, &n, packet.data() + pnOffset + 4, 16);
  EVP_CIPHER_CTX_free(ctx);
  packet[0] ^= mask[0] & 0x0f;
  packet[pnOffset] ^= mask[1];
  packet[pnOffset + 1] ^= mask[2];
  return packet;
}

TEST(SniffQuic, ClientHelloAcrossTwoInitialsWithFramesOutOfOrder) {
  std::string record = clientHello("quic.example.test");
  std::string_view message = std::string_view(record).substr(5);  // the handshake message
  size_t half = message.size() / 2, quarter = half / 2;
  Bytes first = cryptoFrame(quarter, message.substr(quarter, half - quarter));
  Bytes rest = cryptoFrame(0, message.substr(0, quarter));
  first.insert(first.begin(), 0x01);  // a PING before
  first.insert(first.end(), rest.begin(), rest.end());
  std::vector<Bytes> datagrams = {sealInitial(first, 0)};
  EXPECT_EQ(sniffQuic(datagrams).status, Status::NeedMore);
  datagrams.push_back(sealInitial(cryptoFrame(half, message.substr(half)), 1));
  Sniffed s = sniffQuic(datagrams);
  EXPECT_EQ(s.status, Status::Found);
  EXPECT_EQ(s.host, "quic.example.test");
}

TEST(SniffQuic, ForeignOrDamagedDatagramsAreNotQuic) {
  std::string record = clientHello("quic.example.test");
  Bytes good = sealInitial(cryptoFrame(0, std::string_view(record).substr(5)), 0);
  Bytes tampered = good;
  tampered[tampered.size() - 1] ^= 1;  // the AEAD tag no longer matches
  Bytes shortHeader = good;
  shortHeader[0] &= 0x7f;
  Bytes version3 = good;
  version3[4] = 3;
  for (const Bytes& d : {tampered, shortHeader, version3, Bytes{0xc0, 0, 0}, Bytes{}}) {
    std::vector<Bytes> one = {d};
    EXPECT_EQ(sniffQuic(one).status, Status::NotThis);
  }
  std::vector<Bytes> ok = {good};
  EXPECT_EQ(sniffQuic(ok).host, "quic.example.test");
}

}  // namespace
}  // namespace tvpn::proxy::sniff
