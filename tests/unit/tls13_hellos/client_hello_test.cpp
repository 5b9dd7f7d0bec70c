// The test-support ClientHello reader: a small hand-made hello read field by
// field, split across records, and every kind of damage refused by name.
#include "tests/support/client_hello.h"

#include <gtest/gtest.h>

namespace tvpn::testing {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// A ClientHello handshake message, header included.
const std::string kHello = unhex(
    "01 0000a7"                   // ClientHello, 167 bytes
    "0303"                        // legacy version
    "1111111111111111111111111111111111111111111111111111111111111111"  // random
    "04 aabbccdd"                 // session id
    "0006 1a1a 1301 1303"         // suites: GREASE, AES-128-GCM, ChaCha20
    "01 00"                       // compression: null
    "0074"                        // extensions, 116 bytes
    "1a1a 0000"                   // GREASE, empty
    "0000 000f 000d 00 000a 68656c6c6f2e74657374"  // server_name hello.test
    "000a 0006 0004 2a2a 001d"    // groups: GREASE, x25519
    "0033 000d 000b 2a2a 0001 00 001d 0002 abcd"   // key shares (x25519 cut short)
    "000d 0006 0004 0403 0804"    // signature algorithms
    "0010 000e 000c 02 6832 08 687474702f312e31"   // ALPN h2, http/1.1
    "002b 0005 04 0304 0303"      // versions
    "44cd 0005 0003 02 6832"      // ALPS h2
    "001b 0003 02 0002"           // compress_certificate: brotli
    "001c 0002 4001"              // record_size_limit
    "0015 0003 000000");          // padding, 3 bytes

std::string record(std::string_view payload) {
  std::string r = unhex("16 0301");
  r += char(payload.size() >> 8);
  r += char(payload.size() & 0xff);
  return r + std::string(payload);
}

TEST(ClientHelloReader, ReadsEveryFieldInOrder) {
  auto h = readClientHelloMessage(kHello);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->legacyVersion, 0x0303);
  EXPECT_EQ(h->random, std::string(32, '\x11'));
  EXPECT_EQ(h->sessionId, unhex("aabbccdd"));
  EXPECT_EQ(h->message.substr(h->sessionIdOffset, 4), h->sessionId);
  EXPECT_EQ(h->cipherSuites, (std::vector<uint16_t>{0x1a1a, 0x1301, 0x1303}));
  EXPECT_EQ(h->extensionTypes(), (std::vector<uint16_t>{0x1a1a, 0, 10, 51, 13, 16, 43, 0x44cd, 27, 28, 21}));
  EXPECT_EQ(h->serverName, "hello.test");
  EXPECT_EQ(h->groups, (std::vector<uint16_t>{0x2a2a, 0x001d}));
  EXPECT_EQ(h->keyShareGroups(), (std::vector<uint16_t>{0x2a2a, 0x001d}));
  EXPECT_EQ(h->keyShares[1].key, unhex("abcd"));
  EXPECT_EQ(h->signatureAlgorithms, (std::vector<uint16_t>{0x0403, 0x0804}));
  EXPECT_EQ(h->alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(h->applicationSettings, (std::vector<std::string>{"h2"}));
  EXPECT_EQ(h->versions, (std::vector<uint16_t>{0x0304, 0x0303}));
  EXPECT_EQ(h->certificateCompression, (std::vector<uint16_t>{2}));
  EXPECT_EQ(h->recordSizeLimit, 0x4001);
  EXPECT_EQ(h->paddingLength, 3u);
  ASSERT_NE(h->extension(0x1a1a), nullptr);
  EXPECT_EQ(h->extension(0x1a1a)->body, "");
  EXPECT_EQ(h->extension(5), nullptr);
}

TEST(ClientHelloReader, ReassemblesRecordsAndIgnoresWhatFollows) {
  std::string wire = record(kHello.substr(0, 100)) + record(kHello.substr(100)) + record("next");
  auto length = clientHelloRecordsLength(wire);
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, kHello.size() + 10);
  for (size_t cut : {size_t(3), size_t(5), size_t(104), kHello.size() + 9}) {
    auto partial = clientHelloRecordsLength(wire.substr(0, cut));
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, 0u) << cut;
  }
  auto h = readClientHello(wire);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->recordVersion, 0x0301);
  EXPECT_EQ(h->recordSizes, (std::vector<size_t>{100, kHello.size() - 100}));
  EXPECT_EQ(h->message, kHello);
  EXPECT_EQ(h->serverName, "hello.test");
}

TEST(ClientHelloReader, RefusesDamageByName) {
  auto patched = [](size_t at, std::string_view bytes) {
    std::string m = kHello;
    m.replace(at, bytes.size(), bytes);
    return m;
  };
  const size_t ext = kHello.find(unhex("0000 000f"));     // server_name's header
  const size_t groups = kHello.find(unhex("000a 0006"));  // supported_groups' header
  struct Case {
    std::string message, error;
  } cases[] = {
      {kHello.substr(0, 60), "client hello: truncated"},
      {patched(0, "\x02"), "client hello: not a ClientHello"},
      {patched(38, "\x21"), "client hello: bad session id"},
      {patched(43, unhex("0005")), "client hello: bad cipher suites"},
      {patched(53, unhex("0075")), "client hello: bad extensions length"},
      {patched(groups, unhex("1a1a")), "client hello: extension 6682 sent twice"},
      {patched(ext + 2, unhex("00ff")), "client hello: extension 0 overruns the hello"},
      {patched(ext + 4, unhex("000c")), "client hello: bad extension 0"},
      {patched(kHello.size() - 1, "\x01"), "client hello: bad extension 21"},
  };
  for (const auto& c : cases) {
    auto h = readClientHelloMessage(c.message);
    ASSERT_FALSE(h) << c.error;
    EXPECT_EQ(h.error().message, c.error);
  }
  auto notHandshake = clientHelloRecordsLength(unhex("17 0303 0005 0102030405"));
  ASSERT_FALSE(notHandshake);
  EXPECT_EQ(notHandshake.error().message, "client hello: not a handshake record");
  auto empty = clientHelloRecordsLength(unhex("16 0303 0000"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "client hello: bad record length");
}

TEST(ClientHelloReader, GreaseValues) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(isGrease(uint16_t(0x0a0a + 0x1010 * i))) << i;
  for (uint16_t v : {0x0a1a, 0x1301, 0x0a0b, 0x0000, 0xfe0d}) EXPECT_FALSE(isGrease(v)) << v;
}

}  // namespace
}  // namespace tvpn::testing
