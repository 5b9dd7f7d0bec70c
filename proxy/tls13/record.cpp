#include "proxy/tls13/record.h"

#include <openssl/crypto.h>

#include "common/format.h"

namespace tvpn::proxy::tls13 {

Result<RecordHeader> readHeader(std::span<const uint8_t> in) {
  RecordHeader h{in[0], size_t(in[3]) << 8 | in[4]};
  if (h.type < 20 || h.type > 23 || in[1] != 3) return Error{"the server does not speak TLS"};
  if (h.length > kMaxCiphertext) return errorf("a record of %d bytes is over the limit", h.length);
  return h;
}

void writeHeader(uint8_t* out, ContentType type, size_t length) {
  out[0] = uint8_t(type);
  out[1] = 3;
  out[2] = 3;
  out[3] = uint8_t(length >> 8);
  out[4] = uint8_t(length);
}

RecordCipher::RecordCipher() : ctx_(EVP_CIPHER_CTX_new()) {}

RecordCipher::~RecordCipher() {
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(&keys_, sizeof keys_);
}

bool RecordCipher::setKey(const Suite& suite, const Secret& secret) {
  suite_ = nullptr;
  sequence_ = 0;
  if (!ctx_ || !trafficKeys(suite, secret, keys_)) return false;
  if (EVP_CipherInit_ex(ctx_, suite.aead(), nullptr, keys_.key.data(), nullptr, -1) != 1) return false;
  suite_ = &suite;
  return true;
}

// The per-record nonce: the IV with the sequence number folded into its
// last eight bytes (RFC 8446, 5.3).
bool RecordCipher::nonce(int encrypt) {
  uint8_t n[12];
  for (size_t i = 0; i < 12; ++i) n[i] = keys_.iv[i];
  for (size_t i = 0; i < 8; ++i) n[11 - i] ^= uint8_t(sequence_ >> (8 * i));
  return EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, n, encrypt) == 1;
}

size_t RecordCipher::seal(std::span<const uint8_t> content, ContentType type, size_t padding, uint8_t* out) {
  size_t length = content.size() + 1 + padding + kTagSize;
  writeHeader(out, ContentType::ApplicationData, length);
  uint8_t* body = out + kHeaderSize;
  uint8_t* tail = body + content.size();
  tail[0] = uint8_t(type);
  for (size_t i = 1; i <= padding; ++i) tail[i] = 0;
  int n = 0;
  bool ok = active() && nonce(1) && EVP_EncryptUpdate(ctx_, nullptr, &n, out, int(kHeaderSize)) == 1 &&
            (content.empty() || EVP_EncryptUpdate(ctx_, body, &n, content.data(), int(content.size())) == 1) &&
            EVP_EncryptUpdate(ctx_, tail, &n, tail, int(1 + padding)) == 1 &&
            EVP_EncryptFinal_ex(ctx_, tail + 1 + padding, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), tail + 1 + padding) == 1;
  if (!ok) return 0;
  ++sequence_;
  return kHeaderSize + length;
}

Result<Opened> RecordCipher::open(std::span<uint8_t> record) {
  if (record.size() < kHeaderSize + 1 + kTagSize) return Error{"a protected record is too short"};
  if (record.size() - kHeaderSize > kMaxCiphertext) return Error{"a protected record is over the limit"};
  uint8_t* body = record.data() + kHeaderSize;
  size_t length = record.size() - kHeaderSize - kTagSize;
  int n = 0;
  bool ok = active() && nonce(0) && EVP_DecryptUpdate(ctx_, nullptr, &n, record.data(), int(kHeaderSize)) == 1 &&
            EVP_DecryptUpdate(ctx_, body, &n, body, int(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, int(kTagSize), body + length) == 1 &&
            EVP_DecryptFinal_ex(ctx_, body + length, &n) == 1;
  if (!ok) return Error{"a record failed authentication"};
  ++sequence_;
  // The real type is the last non-zero byte; zeros after it are padding.
  while (length > 0 && body[length - 1] == 0) --length;
  if (length == 0) return Error{"a protected record has no content type"};
  --length;
  if (length > kMaxPlaintext) return Error{"a record's plaintext is over the limit"};
  return Opened{ContentType(body[length]), {body, length}};
}

}  // namespace tvpn::proxy::tls13
