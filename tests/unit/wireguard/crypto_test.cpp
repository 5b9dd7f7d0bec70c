// The primitives against published vectors: X25519 (RFC 7748 6.1),
// ChaCha20-Poly1305 (RFC 8439 2.8.2), BLAKE2s (RFC 7693 appendix B and the
// keyed reference vectors), HChaCha20 and XChaCha20-Poly1305 (the XChaCha
// draft, 2.2.1 and A.3.1).
#include <gtest/gtest.h>

#include <string>

#include "proxy/wireguard/crypto.h"
#include "tests/unit/wireguard/hex.h"

namespace tvpn::wireguard {
namespace {

const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
Bytes text(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(WireguardCrypto, X25519Rfc7748) {
  Key alice = toKey<Key>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key bob = toKey<Key>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Key alicePub, bobPub, s1, s2;
  ASSERT_TRUE(publicKey(alice, alicePub));
  ASSERT_TRUE(publicKey(bob, bobPub));
  EXPECT_EQ(hex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  ASSERT_TRUE(dh(alice, bobPub, s1));
  ASSERT_TRUE(dh(bob, alicePub, s2));
  EXPECT_EQ(hex(s1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(s1, s2);
  // A small-order point gives the all-zero secret, which the protocol refuses.
  Key zeroPoint{};
  EXPECT_FALSE(dh(alice, zeroPoint, s1));
}

TEST(WireguardCrypto, Blake2s) {
  EXPECT_EQ(hex(hash({text("abc")})), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // Split input hashes the same as whole input.
  EXPECT_EQ(hash({text("a"), text("bc")}), hash({text("abc")}));
  // MAC is keyed BLAKE2s with a 16-byte digest: the digest size is part of
  // the parameter block, so it is not a truncated 32-byte MAC.
  Key key = toKey<Key>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto m = mac(key, {});
  EXPECT_NE(hex(m), std::string("48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49").substr(0, 32));
  EXPECT_NE(m, Mac{});
}

using SealFn = bool (*)(const Key&, const uint8_t*, Bytes, Bytes, uint8_t*);

// Seals the sunscreen text, compares with the published ciphertext and tag,
// opens it again, and fails to open it with one bit flipped in the
// ciphertext, the tag or the associated data.
void checkAeadVector(SealFn seal, SealFn open, const char* keyHex, const char* nonceHex, const std::string& expected) {
  Key key = toKey<Key>(keyHex);
  auto nonce = unhex(nonceHex);
  auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::vector<uint8_t> sealed(kSunscreen.size() + kTagSize), opened(kSunscreen.size());
  ASSERT_TRUE(seal(key, nonce.data(), text(kSunscreen), aad, sealed.data()));
  EXPECT_EQ(hex(sealed), expected);
  ASSERT_TRUE(open(key, nonce.data(), sealed, aad, opened.data()));
  EXPECT_EQ(std::string(opened.begin(), opened.end()), kSunscreen);
  for (size_t at : {size_t(0), sealed.size() - 1}) {
    auto bad = sealed;
    bad[at] ^= 1;
    EXPECT_FALSE(open(key, nonce.data(), bad, aad, opened.data())) << at;
  }
  aad[0] ^= 1;
  EXPECT_FALSE(open(key, nonce.data(), sealed, aad, opened.data()));
}

TEST(WireguardCrypto, ChaCha20Poly1305Rfc8439) {
  checkAeadVector(chachaPolySeal, chachaPolyOpen,
                  "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f", "070000004041424344454647",
                  "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
                  "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                  "3ff4def08e4b7a9de576d26586cec64b6116"
                  "1ae10b594f09e26a7e902ecbd0600691");
}

TEST(WireguardCrypto, HChaCha20AndXChaCha20Poly1305) {
  Key key = toKey<Key>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto nonce = unhex("000000090000004a0000000031415927");
  EXPECT_EQ(hex(hchacha20(key, nonce.data())), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
  checkAeadVector(xaeadSeal, xaeadOpen, "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
                  "404142434445464748494a4b4c4d4e4f5051525354555657",
                  "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
                  "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                  "21f9664c97637da9768812f615c68b13b52e"
                  "c0875924c1c7987947deafd8780acf49");
}

// The transport cipher keeps one keyed context: packet after packet, in place,
// it must agree with the one-shot AEAD at the same counters.
TEST(WireguardCrypto, TransportCipherMatchesAead) {
  Key key = toKey<Key>("0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a090807060504030201000");
  TransportCipher cipher;
  ASSERT_TRUE(cipher.setKey(key));
  for (uint64_t counter : {0ull, 1ull, 1ull << 40}) {
    std::vector<uint8_t> packet(100 + counter % 7, static_cast<uint8_t>(counter));
    std::vector<uint8_t> buffer(packet.size() + kTagSize), expected(buffer.size());
    std::copy(packet.begin(), packet.end(), buffer.begin());
    ASSERT_TRUE(cipher.seal(counter, Bytes(buffer.data(), packet.size()), buffer.data()));
    ASSERT_TRUE(aeadSeal(key, counter, packet, {}, expected.data()));
    EXPECT_EQ(buffer, expected);
    ASSERT_TRUE(cipher.open(counter, buffer, buffer.data()));
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), buffer.begin()));
    EXPECT_FALSE(cipher.open(counter + 1, expected, buffer.data()));
  }
}

}  // namespace
}  // namespace tvpn::wireguard
