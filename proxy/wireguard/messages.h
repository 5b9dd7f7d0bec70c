#pragma once
// The four messages on the wire. Each is a flat struct of byte arrays, so its
// size is its wire size and it is copied in and out with memcpy; integers are
// little-endian. Only the first byte names the type: the three reserved bytes
// after it are ignored on receipt, since some servers fill them.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "proxy/wireguard/crypto.h"

namespace tvpn::wireguard {

enum class MessageType : uint8_t { Initiation = 1, Response = 2, CookieReply = 3, Transport = 4 };

using Reserved = std::array<uint8_t, 3>;

struct Header {
  uint8_t type;
  uint8_t reserved[3];
};

struct InitiationMessage {
  Header header;
  uint8_t sender[4];
  uint8_t ephemeral[32];
  uint8_t encryptedStatic[32 + kTagSize];
  uint8_t encryptedTimestamp[12 + kTagSize];
  uint8_t mac1[16];
  uint8_t mac2[16];
};

struct ResponseMessage {
  Header header;
  uint8_t sender[4];
  uint8_t receiver[4];
  uint8_t ephemeral[32];
  uint8_t encryptedNothing[kTagSize];
  uint8_t mac1[16];
  uint8_t mac2[16];
};

struct CookieReplyMessage {
  Header header;
  uint8_t receiver[4];
  uint8_t nonce[24];
  uint8_t encryptedCookie[16 + kTagSize];
};

struct TransportHeader {
  Header header;
  uint8_t receiver[4];
  uint8_t counter[8];
};

static_assert(sizeof(InitiationMessage) == 148);
static_assert(sizeof(ResponseMessage) == 92);
static_assert(sizeof(CookieReplyMessage) == 64);
static_assert(sizeof(TransportHeader) == 16);

constexpr size_t kTransportOverhead = sizeof(TransportHeader) + kTagSize;

// The type of a datagram whose length fits that type, or nothing.
std::optional<MessageType> classify(Bytes datagram);

// Copies a datagram already classified as the message's type.
template <class M>
M readMessage(Bytes datagram) {
  M m;
  std::memcpy(&m, datagram.data(), sizeof m);
  return m;
}

inline uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t readLe64(const uint8_t* p) { return readLe32(p) | uint64_t(readLe32(p + 4)) << 32; }
inline void writeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void writeLe64(uint8_t* p, uint64_t v) {
  writeLe32(p, static_cast<uint32_t>(v));
  writeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void writeHeader(Header& h, MessageType type, const Reserved& reserved) {
  h.type = static_cast<uint8_t>(type);
  std::memcpy(h.reserved, reserved.data(), 3);
}

}  // namespace tvpn::wireguard
