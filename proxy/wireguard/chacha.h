#pragma once
// ChaCha20 and Poly1305 (RFC 8439) in portable code, for two things OpenSSL
// does not serve well: HChaCha20 under the cookies' XChaCha20 (OpenSSL has
// none, declared in crypto.h), and the transport AEAD of short packets.
//
// Why short packets: OpenSSL's cipher calls pass through several layers
// (EVP, the provider, parameter arrays), whose code leaves the caches while
// a tunnel is idle; the first packet after a pause of a few milliseconds
// then costs about 20 us to seal, against about 2 us here. An echo, a DNS
// query or a keystroke is such a packet, and it waits for the cipher twice
// per round trip. Longer packets stay with OpenSSL, whose vector code is
// faster once warm.
//
// Constant time: no branch and no memory index depends on a key or on data.
// Nothing allocates; the key stream and MAC state are wiped after use.
#include "proxy/wireguard/crypto.h"

namespace tvpn::wireguard {

// Plaintexts up to this size take the portable code: echoes, TCP
// acknowledgements, most DNS queries and keystrokes. Up to here it costs
// less than 1 us more than OpenSSL's vector code with warm caches (bulk
// traffic) and saves about 15 us with cold ones (cipher_bench measures).
constexpr size_t kShortPacket = 128;

// Poly1305 of a message under a one-time key (r, then s).
Mac poly1305(const uint8_t key[32], Bytes message);

// The transport AEAD (nonce: 32 zero bits, then the counter little-endian;
// no associated data) on at most kShortPacket bytes. out may equal the
// input; it receives plain.size() + 16 bytes.
void sealShort(const Key& key, uint64_t counter, Bytes plain, uint8_t* out);
// out receives sealed.size() - 16 bytes; false, and out untouched, when the
// tag does not verify.
bool openShort(const Key& key, uint64_t counter, Bytes sealed, uint8_t* out);

}  // namespace tvpn::wireguard
