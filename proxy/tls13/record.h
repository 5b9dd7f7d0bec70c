#pragma once
// TLS 1.3 records (RFC 8446, 5): the header, the limits, and one
// direction's protection. A protected record is an AEAD of the content,
// its real type and zero padding (TLSInnerPlaintext) under the traffic key
// and a nonce of the IV and the record's sequence number, with the header
// as additional data; its outer type is always application_data.
//
// seal() encrypts from the caller's bytes straight into the output buffer,
// open() decrypts in place; neither allocates.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"
#include "proxy/tls13/key_schedule.h"

namespace tvpn::proxy::tls13 {

inline constexpr size_t kMaxPlaintext = size_t(1) << 14;
inline constexpr size_t kMaxCiphertext = kMaxPlaintext + 256;
inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kMaxRecord = kHeaderSize + kMaxCiphertext;

enum class ContentType : uint8_t { ChangeCipherSpec = 20, Alert = 21, Handshake = 22, ApplicationData = 23 };

struct RecordHeader {
  uint8_t type = 0;
  size_t length = 0;  // of the fragment after the header
};

// Reads the header at the start of `in` (at least kHeaderSize bytes). An
// error for what cannot be a TLS record or is over the ciphertext limit.
Result<RecordHeader> readHeader(std::span<const uint8_t> in);
void writeHeader(uint8_t* out, ContentType type, size_t length);

struct Opened {
  ContentType type = ContentType::ApplicationData;
  std::span<uint8_t> content;  // within the record's bytes
};

class RecordCipher {
 public:
  RecordCipher();
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // The key and IV of `secret`; the sequence starts again at 0.
  bool setKey(const Suite& suite, const Secret& secret);
  bool active() const { return suite_ != nullptr; }
  uint64_t sequence() const { return sequence_; }

  // Room seal() needs for content of `length` bytes.
  static constexpr size_t sealedSize(size_t length, size_t padding) {
    return kHeaderSize + length + 1 + padding + kTagSize;
  }
  // Writes the whole record to `out` (room: sealedSize); returns its size,
  // 0 when the AEAD fails. content.size() + padding <= kMaxPlaintext.
  size_t seal(std::span<const uint8_t> content, ContentType type, size_t padding, uint8_t* out);
  // Opens a whole record (header included) in place.
  Result<Opened> open(std::span<uint8_t> record);

 private:
  bool nonce(int encrypt);

  EVP_CIPHER_CTX* ctx_;
  const Suite* suite_ = nullptr;
  TrafficKeys keys_;
  uint64_t sequence_ = 0;
};

}  // namespace tvpn::proxy::tls13
