// The proofs of a REALITY handshake: a vector computed once with an
// independent implementation of X25519, HKDF and AES-GCM, the round trip
// between the client's and the server's side, and what must not open.
#include "proxy/tls13/reality_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "proxy/wireguard/crypto.h"
#include "tests/integration/stealth/server/proof_certificate.h"

namespace tvpn::proxy::tls13 {
namespace {

std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <size_t N>
std::array<uint8_t, N> array(std::string_view hex) {
  auto v = fromHex(hex);
  std::array<uint8_t, N> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

RealityKey counting(uint8_t from) {
  RealityKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(from + i);
  return k;
}

// A ClientHello cut short after its session id: header (type 1, length
// 75), legacy_version 0303, random a0..bf, session id length 32 and 32
// zero bytes, then one suite (1301) and no compression.
const std::vector<uint8_t> kHello = fromHex(
    "0100004b" "0303"
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
    "20" "0000000000000000000000000000000000000000000000000000000000000000"
    "0002130101000000");
const RealityKey kClientPrivate = counting(0x01);  // 01..20
const RealityKey kServerPrivate = counting(0x40);  // 40..5f
const RealityKey kServerPublic = array<32>("79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a");
const RealityKey kClientPublic = array<32>("07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c");
const RealityIdentity kIdentity{{1, 8, 0}, 1767225600, array<8>("0123456789abcdef")};

std::vector<uint8_t> withSessionId(const RealitySessionId& id) {
  auto hello = kHello;
  std::copy(id.begin(), id.end(), hello.begin() + 39);
  return hello;
}

TEST(RealityAuth, MatchesTheVectorOfAnIndependentImplementation) {
  auto key = realityAuthKey(kClientPrivate, kServerPublic, kHello);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, array<32>("9a8772d2d41e16f1b1887a0538992a2ebc54492c2cdd4acfdb04591373ad8c33"));
  auto id = sealRealitySessionId(*key, kIdentity, kHello);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, array<32>("5a8bf8c7bad3717fee5924557b1f386de85244ab0a1bb46031f3726b8d1f2753"));
  EXPECT_EQ(realityCertificateProof(*key, counting(0x00)),
            array<64>("7826ee6f0c037a9264f21961ab5cb5ebb772ce1acc488698ac2b6c272495102b"
                      "c89bb9a6fab4cab332994273000ddc75acfd98c38b69f1be79d486ce5e5ea91e"));
}

TEST(RealityAuth, TheServerOpensWhatTheClientSealedAndNothingElse) {
  auto clientKey = realityAuthKey(kClientPrivate, kServerPublic, kHello);
  auto serverKey = realityAuthKey(kServerPrivate, kClientPublic, kHello);
  ASSERT_TRUE(clientKey && serverKey);
  EXPECT_EQ(*clientKey, *serverKey);
  auto sealed = withSessionId(*sealRealitySessionId(*clientKey, kIdentity, kHello));
  auto opened = openRealitySessionId(*serverKey, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->version, kIdentity.version);
  EXPECT_EQ(opened->unixTime, kIdentity.unixTime);
  EXPECT_EQ(opened->shortId, kIdentity.shortId);

  // A server with another key, a hello changed anywhere (the id is bound
  // to all of it), a random session id.
  RealityKey otherPrivate = counting(0x70), otherPublic;
  ASSERT_TRUE(wireguard::publicKey(otherPrivate, otherPublic));
  auto wrongKey = realityAuthKey(kServerPrivate, otherPublic, kHello);
  EXPECT_FALSE(openRealitySessionId(*wrongKey, sealed));
  for (size_t at : {size_t(3), size_t(10), sealed.size() - 1, size_t(50)}) {
    auto changed = sealed;
    changed[at] ^= 1;
    EXPECT_FALSE(openRealitySessionId(*serverKey, changed)) << "byte " << at;
  }
}

TEST(RealityAuth, RefusesHellosWithoutAFullSessionIdAndSmallOrderKeys) {
  auto shortHello = kHello;
  shortHello[38] = 0;  // an empty session id
  EXPECT_FALSE(realityAuthKey(kClientPrivate, kServerPublic, shortHello));
  EXPECT_FALSE(openRealitySessionId(counting(0), shortHello));
  EXPECT_FALSE(realityAuthKey(kClientPrivate, kServerPublic, std::span(kHello).first(60)));
  EXPECT_FALSE(realityAuthKey(kClientPrivate, RealityKey{}, kHello));  // zero secret
}

TEST(RealityAuth, OnlyTheProofCertificateForThisKeyProves) {
  RealityKey key = counting(0x10), other = counting(0x11);
  auto proof = stealth::makeProofCertificate(key, "www.example.test");
  auto signedOnly = stealth::makeProofCertificate(key, "www.example.test", false);
  ASSERT_TRUE(proof && signedOnly);
  EXPECT_TRUE(realityCertificateProves(key, proof->der));
  EXPECT_FALSE(realityCertificateProves(other, proof->der));
  EXPECT_FALSE(realityCertificateProves(key, signedOnly->der));
  EXPECT_FALSE(realityCertificateProves(key, std::span(proof->der).first(100)));

  // The proof over an EC key's certificate does not count: the key must be ed25519.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                         EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_pubkey(cert.get(), ec.get());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
  ASSERT_GT(X509_sign(cert.get(), ec.get(), EVP_sha256()), 0);
  std::vector<uint8_t> der(size_t(i2d_X509(cert.get(), nullptr)));
  unsigned char* p = der.data();
  i2d_X509(cert.get(), &p);
  EXPECT_FALSE(realityCertificateProves(key, der));
}

}  // namespace
}  // namespace tvpn::proxy::tls13
