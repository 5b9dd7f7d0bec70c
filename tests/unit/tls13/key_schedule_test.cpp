// The key schedule and the record protection against the trace of RFC 8448,
// section 3 (a 1-RTT handshake with X25519 and TLS_AES_128_GCM_SHA256):
// each secret, key and IV, both Finished messages, and the client's first
// application-data record sealed byte for byte and opened again.
#include <gtest/gtest.h>

#include "proxy/tls13/hello_shape.h"
#include "proxy/tls13/key_schedule.h"
#include "proxy/tls13/record.h"
#include "tests/unit/wireguard/hex.h"

namespace tvpn::proxy::tls13 {
namespace {

const char kClientHello[] =
    "010000c00303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece7000006130113031302010000910000000b00"
    "09000006736572766572ff01000100000a00140012001d0017001800190100010101020103010400230000003300260024001d002099381d"
    "e560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c002b0003020304000d0020001e0403050306030203080408050806"
    "04010501060102010402050206020202002d00020101001c00024001";
const char kServerHello[] =
    "020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e2692800130100002e00330024001d0020c9828876"
    "112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f002b00020304";
// EncryptedExtensions, Certificate and CertificateVerify.
const char kServerEncrypted[] =
    "080000240022000a00140012001d00170018001901000101010201030104001c00024001000000000b0001b9000001b50001b0308201ac3082"
    "0115a003020102020102300d06092a864886f70d01010b0500300e310c300a06035504031303727361301e170d3136303733303031323335"
    "395a170d3236303733303031323335395a300e310c300a0603550403130372736130819f300d06092a864886f70d010101050003818d00308"
    "18902818100b4bb498f8279303d980836399b36c6988c0c68de55e1bdb826d3901a2461eafd2de49a91d015abbc9a95137ace6c1af19eaa6"
    "af98c7ced43120998e187a80ee0ccb0524b1b018c3e0b63264d449a6d38e22a5fda430846748030530ef0461c8ca9d9efbfae8ea6d1d03e2b"
    "d193eff0ab9a8002c47428a6d35a8d88d79f7f1e3f0203010001a31a301830090603551d1304023000300b0603551d0f0404030205a0300d"
    "06092a864886f70d01010b05000381810085aad2a0e5b9276b908c65f73a7267170618a54c5f8a7b337d2df7a594365417f2eae8f8a58c8f"
    "8172f9319cf36b7fd6c55b80f21a03015156726096fd335e5e67f2dbf102702e608ccae6bec1fc63a42a99be5c3eb7107c3c54e9b9eb2bd5"
    "203b1c3b84e0a8b2f759409ba3eac9d91d402dcc0cc8f8961229ac9187b42b4de100000f000084080400805a747c5d88fa9bd2e55ab085a6"
    "1015b7211f824cd484145ab3ff52f1fda8477b0b7abc90db78e2d33a5c141a078653fa6bef780c5ea248eeaaa785c4f394cab6d30bbe8d48"
    "59ee511f602957b15411ac027671459e46445c9ea58c181e818e95b8c3fb0bf3278409d3be152a3da5043e063dda65cdf5aea20d53dfacd4"
    "2f74f3";
const char kServerFinished[] = "140000209b9b141d906337fbd2cbdce71df4deda4ab42c309572cb7fffee5454b78f0718";
const char kClientFinished[] = "14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61";

std::string hexOf(const Secret& s) { return hex(s.view()); }

std::vector<uint8_t> joined(std::initializer_list<const char*> parts) {
  std::vector<uint8_t> out;
  for (const char* p : parts) {
    auto b = unhex(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(KeySchedule, DerivesTheSecretsKeysAndFinishedOfTheTrace) {
  const Suite& suite = *findSuite(kAes128GcmSha256);
  const EVP_MD* md = suite.hash();
  KeySchedule ks(suite);
  ks.handshake(unhex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d"),
               hashOf(md, joined({kClientHello, kServerHello})));
  EXPECT_EQ(hexOf(ks.clientHandshake()), "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
  EXPECT_EQ(hexOf(ks.serverHandshake()), "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");

  TrafficKeys keys;
  ASSERT_TRUE(trafficKeys(suite, ks.serverHandshake(), keys));
  EXPECT_EQ(hex(std::span(keys.key).first(16)), "3fce516009c21727d0f2e4e86ee403bc");
  EXPECT_EQ(hex(keys.iv), "5d313eb2671276ee13000b30");
  ASSERT_TRUE(trafficKeys(suite, ks.clientHandshake(), keys));
  EXPECT_EQ(hex(std::span(keys.key).first(16)), "dbfaa693d1762c5b666af5d950258d01");
  EXPECT_EQ(hex(keys.iv), "5bd3c71b836e0b76bb73265f");

  auto beforeServerFinished = joined({kClientHello, kServerHello, kServerEncrypted});
  EXPECT_EQ("14000020" + hexOf(ks.finished(ks.serverHandshake(), hashOf(md, beforeServerFinished))), kServerFinished);
  auto throughServerFinished = joined({kClientHello, kServerHello, kServerEncrypted, kServerFinished});
  Secret hash = hashOf(md, throughServerFinished);
  EXPECT_EQ("14000020" + hexOf(ks.finished(ks.clientHandshake(), hash)), kClientFinished);

  ks.application(hash);
  EXPECT_EQ(hexOf(ks.clientApplication()), "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
  EXPECT_EQ(hexOf(ks.serverApplication()), "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");
  ASSERT_TRUE(trafficKeys(suite, ks.clientApplication(), keys));
  EXPECT_EQ(hex(std::span(keys.key).first(16)), "17422dda596ed5d9acd890e3c63f5051");
  EXPECT_EQ(hex(keys.iv), "5b78923dee08579033e523d9");
}

TEST(RecordCipher, SealsTheTracesFirstApplicationRecordAndOpensIt) {
  const Suite& suite = *findSuite(kAes128GcmSha256);
  Secret secret;
  auto bytes = unhex("9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
  std::copy(bytes.begin(), bytes.end(), secret.bytes.begin());
  secret.size = bytes.size();
  auto payload = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031");

  RecordCipher sealer;
  ASSERT_TRUE(sealer.setKey(suite, secret));
  std::vector<uint8_t> record(RecordCipher::sealedSize(payload.size(), 0));
  ASSERT_EQ(sealer.seal(payload, ContentType::ApplicationData, 0, record.data()), record.size());
  EXPECT_EQ(hex(record),
            "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a"
            "6292a2977014bd1e3deae63aeebb21694915e4");

  RecordCipher opener;
  ASSERT_TRUE(opener.setKey(suite, secret));
  auto opened = opener.open(record);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->type, ContentType::ApplicationData);
  EXPECT_EQ(hex(opened->content), hex(payload));
  // The same record again is the next sequence number's, and fails.
  EXPECT_FALSE(opener.open(record));
}

TEST(RecordCipher, StripsPaddingAndRefusesTamperingForEverySuite) {
  for (uint16_t id : {kAes128GcmSha256, kAes256GcmSha384, kChacha20Poly1305Sha256}) {
    SCOPED_TRACE(id);
    const Suite& suite = *findSuite(id);
    Secret secret;
    secret.size = suite.hashSize;
    RecordCipher sealer, opener, tampered;
    ASSERT_TRUE(sealer.setKey(suite, secret) && opener.setKey(suite, secret) && tampered.setKey(suite, secret));
    std::vector<uint8_t> content(kMaxPlaintext - 100, 0x5a), record(RecordCipher::sealedSize(content.size(), 100));
    ASSERT_EQ(sealer.seal(content, ContentType::Handshake, 100, record.data()), record.size());
    EXPECT_EQ(record.size() - kHeaderSize, kMaxPlaintext + 1 + kTagSize);
    auto bad = record;
    bad[kHeaderSize + 7] ^= 1;
    EXPECT_FALSE(tampered.open(bad));
    auto opened = opener.open(record);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, ContentType::Handshake);
    EXPECT_EQ(opened->content.size(), content.size());
  }
}

TEST(HelloShape, ThePlainHelloOffersWhatTheHandshakeRuns) {
  HelloParams p;
  p.serverName = "example.test";
  p.alpn = {"h2", "http/1.1"};
  p.keyShares = {{kX25519, std::vector<uint8_t>(32, 9)}};
  auto hello = plainShape().clientHello(p);
  ASSERT_TRUE(hello);
  auto offer = readOffer(*hello);
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_EQ(offer->suites, (std::vector<uint16_t>{kAes128GcmSha256, kAes256GcmSha384, kChacha20Poly1305Sha256}));
  EXPECT_EQ(offer->groups, (std::vector<uint16_t>{kX25519, kSecp256r1, kSecp384r1}));
  EXPECT_EQ(offer->keyShareGroups, (std::vector<uint16_t>{kX25519}));
  EXPECT_EQ(offer->alpn, p.alpn);
  EXPECT_EQ(offer->serverName, "example.test");
  EXPECT_EQ(offer->sessionIdOffset, 4u + 2 + 32 + 1);
  // A cut hello, or the trace's with its empty session id, does not read.
  auto cut = *hello;
  cut.pop_back();
  EXPECT_FALSE(readOffer(cut));
  EXPECT_FALSE(readOffer(unhex(kClientHello)));
}

}  // namespace
}  // namespace tvpn::proxy::tls13
