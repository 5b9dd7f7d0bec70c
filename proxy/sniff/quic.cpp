// QUIC Initial packets (RFC 9000, RFC 9001; version 2, RFC 9369): the
// client's Initial keys come from the destination connection id and the
// version's salt, so anyone on the path can read the ClientHello in them.
// We remove header protection, open the AEAD, gather the CRYPTO frames of
// every Initial seen so far by offset, and read the server name once the
// ClientHello is complete from offset 0.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>
#include <memory>

#include "proxy/sniff/reader.h"
#include "proxy/sniff/sniff.h"

namespace tvpn::proxy::sniff {
namespace {

constexpr uint32_t kVersion1 = 0x00000001, kVersion2 = 0x6b3343cf;
constexpr uint8_t kSalt1[20] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr uint8_t kSalt2[20] = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93,
                                0x81, 0xbe, 0x6e, 0x26, 0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9};
constexpr size_t kMaxCrypto = 8192;  // a ClientHello with large key shares fits

using Bytes = std::vector<uint8_t>;

Bytes hmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t len) {
  Bytes out(32);
  unsigned n = 0;
  HMAC(EVP_sha256(), key, int(keyLen), data, len, out.data(), &n);
  return out;
}

// HKDF-Expand-Label (RFC 8446, 7.1) with an empty context, for outputs of
// at most one hash length.
Bytes expandLabel(const Bytes& secret, std::string_view label, size_t len) {
  std::string full = "tls13 " + std::string(label);
  Bytes info = {uint8_t(len >> 8), uint8_t(len), uint8_t(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);  // context
  info.push_back(1);  // T(1) counter
  Bytes t = hmacSha256(secret.data(), secret.size(), info.data(), info.size());
  t.resize(len);
  return t;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool headerMask(const Bytes& hp, const uint8_t* sample, uint8_t mask[16]) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, hp.data(), nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 && EVP_EncryptUpdate(ctx.get(), mask, &n, sample, 16) == 1 &&
         n == 16;
}

bool openAead(const Bytes& key, const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in,
              size_t len, uint8_t* out) {
  if (len < 16) return false;
  size_t textLen = len - 16;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad, int(aadLen)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n, in, int(textLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(in + textLen)) != 1) {
    return false;
  }
  return EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
}

// CRYPTO stream bytes by offset, with what has arrived marked.
struct CryptoStream {
  Bytes data = Bytes(kMaxCrypto);
  std::vector<bool> have = std::vector<bool>(kMaxCrypto);
  void add(uint64_t offset, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size() && offset + i < kMaxCrypto; ++i) {
      data[offset + i] = uint8_t(bytes[i]);
      have[offset + i] = true;
    }
  }
  size_t contiguous() const {
    size_t n = 0;
    while (n < kMaxCrypto && have[n]) ++n;
    return n;
  }
};

// Frames of a decrypted Initial payload; false on a frame an Initial may
// not carry or a malformed one.
bool readFrames(std::string_view payload, CryptoStream& crypto) {
  Reader r(payload);
  while (r.ok() && !r.done()) {
    uint64_t type = r.varint();
    switch (type) {
      case 0x00:  // PADDING
      case 0x01:  // PING
        break;
      case 0x02:
      case 0x03: {  // ACK
        r.varint();
        r.varint();
        uint64_t ranges = r.varint();
        r.varint();
        for (uint64_t i = 0; i < ranges && r.ok(); ++i) r.varint(), r.varint();
        if (type == 0x03) r.varint(), r.varint(), r.varint();
        break;
      }
      case 0x06: {  // CRYPTO
        uint64_t offset = r.varint();
        std::string_view data = r.bytes(r.varint());
        if (r.ok()) crypto.add(offset, data);
        break;
      }
      case 0x1c:  // CONNECTION_CLOSE
        return true;
      default:
        return false;
    }
  }
  return r.ok();
}

// One Initial packet at the front of `r`; adds its CRYPTO data. False when
// the datagram holds no (further) readable client Initial.
bool readInitial(Reader& r, CryptoStream& crypto) {
  std::string_view whole = r.bytes(r.left());
  Reader h(whole);
  uint8_t first = h.u8();
  uint32_t version = h.u32();
  if (!(first & 0x80) || !(first & 0x40)) return false;
  bool v2 = version == kVersion2;
  if (version != kVersion1 && !v2) return false;
  if (((first >> 4) & 3) != (v2 ? 1 : 0)) return false;  // not an Initial
  uint8_t dcidLen = h.u8();
  if (dcidLen > 20) return false;
  std::string_view dcid = h.bytes(dcidLen);
  uint8_t scidLen = h.u8();
  if (scidLen > 20) return false;
  h.skip(scidLen);
  h.skip(h.varint());  // token
  uint64_t length = h.varint();
  size_t pnOffset = h.pos();
  if (!h.ok() || length > h.left() || length < 20) return false;

  Bytes initial = hmacSha256(v2 ? kSalt2 : kSalt1, 20, reinterpret_cast<const uint8_t*>(dcid.data()), dcid.size());
  Bytes client = expandLabel(initial, "client in", 32);
  Bytes key = expandLabel(client, v2 ? "quicv2 key" : "quic key", 16);
  Bytes iv = expandLabel(client, v2 ? "quicv2 iv" : "quic iv", 12);
  Bytes hp = expandLabel(client, v2 ? "quicv2 hp" : "quic hp", 16);

  Bytes packet(whole.begin(), whole.begin() + pnOffset + length);
  uint8_t mask[16];
  if (!headerMask(hp, packet.data() + pnOffset + 4, mask)) return false;
  packet[0] ^= mask[0] & 0x0f;
  size_t pnLen = (packet[0] & 3) + 1;
  uint8_t nonce[12];
  std::memcpy(nonce, iv.data(), 12);
  for (size_t i = 0; i < pnLen; ++i) {
    packet[pnOffset + i] ^= mask[1 + i];
    nonce[12 - pnLen + i] ^= packet[pnOffset + i];
  }
  size_t header = pnOffset + pnLen;
  Bytes plain(packet.size() - header);
  if (!openAead(key, nonce, packet.data(), header, packet.data() + header, packet.size() - header, plain.data())) {
    return false;
  }
  plain.resize(plain.size() - 16);
  if (!readFrames(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), crypto)) return false;
  // Coalesced packets may follow in the same datagram.
  r = Reader(whole.substr(pnOffset + length));
  return true;
}

}  // namespace

Sniffed sniffQuic(std::span<const std::vector<uint8_t>> datagrams) {
  CryptoStream crypto;
  bool any = false;
  for (const std::vector<uint8_t>& d : datagrams) {
    Reader r(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    while (!r.done() && readInitial(r, crypto)) any = true;
  }
  if (!any) return {};
  size_t n = crypto.contiguous();
  if (n < 4) return needMore();
  if (crypto.data[0] != 1) return {};  // not a ClientHello
  size_t len = size_t(crypto.data[1]) << 16 | size_t(crypto.data[2]) << 8 | crypto.data[3];
  if (4 + len > kMaxCrypto) return {};
  if (n < 4 + len) return needMore();
  return serverNameOfClientHello(std::string_view(reinterpret_cast<const char*>(crypto.data.data()) + 4, len));
}

}  // namespace tvpn::proxy::sniff
