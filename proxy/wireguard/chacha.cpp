#include "proxy/wireguard/chacha.h"

#include <algorithm>

namespace tvpn::wireguard {
namespace {

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t load64(const uint8_t* p) { return uint64_t(load32(p)) | uint64_t(load32(p + 4)) << 32; }
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store64(uint8_t* p, uint64_t v) {
  store32(p, static_cast<uint32_t>(v));
  store32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b, d = rotl(d ^ a, 16);
  c += d, b = rotl(b ^ c, 12);
  a += b, d = rotl(d ^ a, 8);
  c += d, b = rotl(b ^ c, 7);
}

// The 20 rounds, in place.
void rounds(uint32_t x[16]) {
  for (int round = 0; round < 10; ++round) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[1], x[5], x[9], x[13]);
    quarterRound(x[2], x[6], x[10], x[14]);
    quarterRound(x[3], x[7], x[11], x[15]);
    quarterRound(x[0], x[5], x[10], x[15]);
    quarterRound(x[1], x[6], x[11], x[12]);
    quarterRound(x[2], x[7], x[8], x[13]);
    quarterRound(x[3], x[4], x[9], x[14]);
  }
}

// The state's first twelve words: the constants, then the key.
void setKey(uint32_t state[16], const Key& key) {
  state[0] = 0x61707865, state[1] = 0x3320646e, state[2] = 0x79622d32, state[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) state[4 + i] = load32(key.data() + 4 * i);
}

// ChaCha20 under the transport nonce; block 0 keys the MAC, 1.. encrypt.
class KeyStream {
 public:
  KeyStream(const Key& key, uint64_t counter) {
    setKey(state_, key);
    state_[13] = 0;
    state_[14] = static_cast<uint32_t>(counter);
    state_[15] = static_cast<uint32_t>(counter >> 32);
  }
  ~KeyStream() {
    wipe(state_, sizeof state_);
    wipe(work_, sizeof work_);
    wipe(block_, sizeof block_);
  }

  const uint8_t* block(uint32_t n) {
    state_[12] = n;
    std::copy(state_, state_ + 16, work_);
    rounds(work_);
    for (int i = 0; i < 16; ++i) store32(block_ + 4 * i, work_[i] + state_[i]);
    return block_;
  }

  // out = in ^ key stream from block 1; in and out may be the same.
  void apply(const uint8_t* in, size_t n, uint8_t* out) {
    for (size_t at = 0; at < n; at += 64) {
      const uint8_t* k = block(static_cast<uint32_t>(at / 64 + 1));
      size_t m = std::min<size_t>(64, n - at), i = 0;
      for (; i + 8 <= m; i += 8) store64(out + at + i, load64(in + at + i) ^ load64(k + i));
      for (; i < m; ++i) out[at + i] = in[at + i] ^ k[i];
    }
  }

 private:
  uint32_t state_[16];
  uint32_t work_[16];
  uint8_t block_[64];
};

// Poly1305 in three limbs of 44, 44 and 42 bits, products in 128 bits.
class Poly1305 {
 public:
  explicit Poly1305(const uint8_t key[32]) {
    uint64_t t0 = load64(key), t1 = load64(key + 8);
    r_[0] = t0 & 0xffc0fffffff;  // clamped as the RFC says
    r_[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffff;
    r_[2] = (t1 >> 24) & 0x00ffffffc0f;
    s_[0] = r_[1] * (5 << 2);
    s_[1] = r_[2] * (5 << 2);
    pad_[0] = load64(key + 16);
    pad_[1] = load64(key + 24);
  }
  ~Poly1305() { wipe(this, sizeof *this); }

  // Whole blocks, then the rest: zero-padded to a block for the AEAD, or
  // ended by a 1 byte for the plain MAC.
  void update(const uint8_t* m, size_t n, bool aeadPadding) {
    size_t whole = n & ~size_t(15);
    for (size_t at = 0; at < whole; at += 16) add(m + at, 1);
    if (n > whole) {
      uint8_t last[16] = {};
      std::copy(m + whole, m + n, last);
      if (!aeadPadding) last[n - whole] = 1;
      add(last, aeadPadding ? 1 : 0);
      wipe(last, sizeof last);
    }
  }

  // The AEAD's MAC input without associated data: the padded ciphertext,
  // then both lengths.
  void ciphertext(const uint8_t* c, size_t n) {
    update(c, n, true);
    uint8_t lengths[16];
    store64(lengths, 0);
    store64(lengths + 8, n);
    add(lengths, 1);
  }

  void finish(uint8_t tag[16]) {
    constexpr uint64_t m44 = 0xfffffffffff, m42 = 0x3ffffffffff;
    uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2], c;
    // Carry fully, twice, so that h < 2^130.
    for (int i = 0; i < 2; ++i) {
      c = h1 >> 44, h1 &= m44, h2 += c;
      c = h2 >> 42, h2 &= m42, h0 += c * 5;
      c = h0 >> 44, h0 &= m44, h1 += c;
    }
    // g = h + 5 - 2^130; take it when it does not go negative (h >= p).
    uint64_t g0 = h0 + 5;
    c = g0 >> 44, g0 &= m44;
    uint64_t g1 = h1 + c;
    c = g1 >> 44, g1 &= m44;
    uint64_t g2 = h2 + c - (uint64_t(1) << 42);
    uint64_t takeG = (g2 >> 63) - 1;
    h0 = (h0 & ~takeG) | (g0 & takeG);
    h1 = (h1 & ~takeG) | (g1 & takeG);
    h2 = (h2 & ~takeG) | (g2 & takeG);
    uint64_t lo = h0 | h1 << 44, hi = h1 >> 20 | h2 << 24;
    unsigned __int128 sum = (unsigned __int128)lo + pad_[0];
    store64(tag, static_cast<uint64_t>(sum));
    store64(tag + 8, hi + pad_[1] + static_cast<uint64_t>(sum >> 64));
  }

 private:
  // h = (h + block + top * 2^128) * r mod 2^130 - 5
  void add(const uint8_t m[16], uint64_t top) {
    using u128 = unsigned __int128;
    constexpr uint64_t m44 = 0xfffffffffff, m42 = 0x3ffffffffff;
    uint64_t t0 = load64(m), t1 = load64(m + 8);
    uint64_t h0 = h_[0] + (t0 & m44);
    uint64_t h1 = h_[1] + (((t0 >> 44) | (t1 << 20)) & m44);
    uint64_t h2 = h_[2] + (((t1 >> 24) & m42) | top << 40);
    u128 d0 = (u128)h0 * r_[0] + (u128)h1 * s_[1] + (u128)h2 * s_[0];
    u128 d1 = (u128)h0 * r_[1] + (u128)h1 * r_[0] + (u128)h2 * s_[1];
    u128 d2 = (u128)h0 * r_[2] + (u128)h1 * r_[1] + (u128)h2 * r_[0];
    uint64_t c = static_cast<uint64_t>(d0 >> 44);
    h0 = static_cast<uint64_t>(d0) & m44;
    d1 += c, c = static_cast<uint64_t>(d1 >> 44), h1 = static_cast<uint64_t>(d1) & m44;
    d2 += c, c = static_cast<uint64_t>(d2 >> 42), h2 = static_cast<uint64_t>(d2) & m42;
    h0 += c * 5, c = h0 >> 44, h0 &= m44, h1 += c;
    h_[0] = h0, h_[1] = h1, h_[2] = h2;
  }

  uint64_t r_[3], s_[2], pad_[2];
  uint64_t h_[3] = {0, 0, 0};
};

}  // namespace

Key hchacha20(const Key& key, const uint8_t nonce[16]) {
  uint32_t x[16];
  setKey(x, key);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32(nonce + 4 * i);
  rounds(x);
  Key out;
  for (int i = 0; i < 4; ++i) store32(out.data() + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) store32(out.data() + 16 + 4 * i, x[12 + i]);
  wipe(x, sizeof x);
  return out;
}

Mac poly1305(const uint8_t key[32], Bytes message) {
  Poly1305 mac(key);
  mac.update(message.data(), message.size(), false);
  Mac tag;
  mac.finish(tag.data());
  return tag;
}

void sealShort(const Key& key, uint64_t counter, Bytes plain, uint8_t* out) {
  KeyStream stream(key, counter);
  Poly1305 mac(stream.block(0));
  stream.apply(plain.data(), plain.size(), out);
  mac.ciphertext(out, plain.size());
  mac.finish(out + plain.size());
}

bool openShort(const Key& key, uint64_t counter, Bytes sealed, uint8_t* out) {
  if (sealed.size() < kTagSize) return false;
  size_t n = sealed.size() - kTagSize;
  KeyStream stream(key, counter);
  uint8_t tag[kTagSize];
  {
    Poly1305 mac(stream.block(0));
    mac.ciphertext(sealed.data(), n);
    mac.finish(tag);
  }
  bool ok = equalSecret(Bytes(tag, kTagSize), sealed.subspan(n));
  if (ok) stream.apply(sealed.data(), n, out);
  return ok;
}

}  // namespace tvpn::wireguard
