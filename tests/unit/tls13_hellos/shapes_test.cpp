// The browser shapes, read back with the test-support reader and with the
// handshake's own reader: what each hello offers, GREASE and the per-
// connection extension order, a retry repeating the first hello, padding,
// and the shapes written from published descriptions against those.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <set>

#include "proxy/tls13/shapes/browser_shape.h"
#include "proxy/tls13/shapes/fingerprint.h"
#include "tests/support/client_hello.h"

namespace tvpn::proxy::tls13::shapes {
namespace {

using testing::ClientHello;
using testing::isGrease;

// Exchange bytes of the right size for each group, filled with a marker.
KeyShare fakeShare(uint16_t group) {
  size_t size = group == kX25519 ? 32 : group == kSecp256r1 ? 65 : 97;
  return {group, std::vector<uint8_t>(size, uint8_t(group))};
}

HelloParams paramsFor(const HelloShape& shape, std::string name = "www.example.com") {
  HelloParams p;
  p.serverName = std::move(name);
  RAND_bytes(p.random.data(), int(p.random.size()));
  RAND_bytes(p.sessionId.data(), int(p.sessionId.size()));
  for (uint16_t g : shape.keyShareGroups()) p.keyShares.push_back(fakeShare(g));
  return p;
}

ClientHello read(const HelloShape& shape, const HelloParams& p) {
  auto bytes = shape.clientHello(p);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
  if (!bytes) return {};
  auto offer = readOffer(*bytes);
  EXPECT_TRUE(offer) << (offer ? "" : offer.error().message);
  auto hello = testing::readClientHelloMessage(std::string(bytes->begin(), bytes->end()));
  EXPECT_TRUE(hello) << (hello ? "" : hello.error().message);
  return hello ? *hello : ClientHello{};
}

std::shared_ptr<const HelloShape> shape(std::string_view name) {
  auto s = shapeForFingerprint(name);
  EXPECT_TRUE(s) << name;
  return s ? *s : nullptr;
}

std::vector<uint16_t> greaseOf(const ClientHello& h) {
  std::vector<uint16_t> out;
  auto add = [&](const std::vector<uint16_t>& values) {
    for (uint16_t v : values)
      if (isGrease(v)) out.push_back(v);
  };
  add(h.cipherSuites);
  add(h.extensionTypes());
  add(h.groups);
  add(h.keyShareGroups());
  add(h.signatureAlgorithms);
  add(h.versions);
  return out;
}

TEST(BrowserShapes, EveryFingerprintWritesAHelloTheHandshakeCanRun) {
  for (std::string_view name : fingerprintNames()) {
    SCOPED_TRACE(std::string(name));
    auto s = shape(name);
    ASSERT_TRUE(s);
    HelloParams p = paramsFor(*s);
    ClientHello h = read(*s, p);
    EXPECT_EQ(h.legacyVersion, 0x0303);
    EXPECT_EQ(h.random, std::string(p.random.begin(), p.random.end()));
    EXPECT_EQ(h.sessionId, std::string(p.sessionId.begin(), p.sessionId.end()));
    EXPECT_EQ(h.compressionMethods, std::string(1, '\0'));
    EXPECT_EQ(h.serverName, "www.example.com");
    EXPECT_EQ(h.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
    EXPECT_NE(std::find(h.versions.begin(), h.versions.end(), 0x0304), h.versions.end());
    // The handshake's shares, in its order, with their bytes; GREASE shares of one zero byte.
    size_t next = 0;
    for (const auto& share : h.keyShares) {
      if (isGrease(share.group)) {
        EXPECT_EQ(share.key, std::string(1, '\0'));
        continue;
      }
      ASSERT_LT(next, p.keyShares.size());
      EXPECT_EQ(share.group, p.keyShares[next].group);
      EXPECT_EQ(share.key, std::string(p.keyShares[next].exchange.begin(), p.keyShares[next].exchange.end()));
      ++next;
    }
    EXPECT_EQ(next, p.keyShares.size());
    // Every share's group is offered, and nothing post-quantum is.
    for (uint16_t g : h.keyShareGroups()) EXPECT_NE(std::find(h.groups.begin(), h.groups.end(), g), h.groups.end());
    for (uint16_t pq : {0x11ec, 0x6399, 0x0904, 0x0905, 0x0906}) {
      EXPECT_EQ(std::count(h.groups.begin(), h.groups.end(), pq), 0);
      EXPECT_EQ(std::count(h.signatureAlgorithms.begin(), h.signatureAlgorithms.end(), pq), 0);
    }
    EXPECT_TRUE(s->recordSizes(h.message.size()).empty());  // one record, as the browsers send it
  }
}

TEST(BrowserShapes, ChromeGreasesAndPermutesPerConnection) {
  auto s = shape("chrome");
  std::set<std::vector<uint16_t>> orders;
  for (int i = 0; i < 20; ++i) {
    ClientHello h = read(*s, paramsFor(*s));
    auto types = h.extensionTypes();
    ASSERT_GE(types.size(), 3u);
    EXPECT_TRUE(isGrease(types.front()));
    EXPECT_TRUE(isGrease(types.back()));
    EXPECT_NE(types.front(), types.back());
    EXPECT_EQ(h.extension(types.front())->body, "");
    EXPECT_EQ(h.extension(types.back())->body, std::string(1, '\0'));
    EXPECT_TRUE(isGrease(h.cipherSuites[0]));
    EXPECT_TRUE(isGrease(h.signatureAlgorithms[0]));
    EXPECT_TRUE(isGrease(h.versions[0]));
    EXPECT_EQ(h.groups[0], h.keyShares[0].group);  // one GREASE group, shared
    EXPECT_EQ(h.applicationSettings, (std::vector<std::string>{"h2"}));
    orders.insert(std::vector<uint16_t>(types.begin() + 1, types.end() - 1));
  }
  // 17 extensions shuffled: twenty connections with fewer than ten orders would be a broken shuffle.
  EXPECT_GE(orders.size(), 10u);
}

TEST(BrowserShapes, TheSameRandomGivesTheSameHelloAndARetryRepeatsIt) {
  for (std::string_view name : {"chrome", "firefox", "safari"}) {
    SCOPED_TRACE(std::string(name));
    auto s = shape(name);
    HelloParams p = paramsFor(*s);
    auto first = s->clientHello(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(*s->clientHello(p), *first);

    HelloParams retry = p;
    retry.retry = true;
    retry.retryGroup = kSecp384r1;
    retry.keyShares = {fakeShare(kSecp384r1)};
    retry.cookie = {1, 2, 3};
    ClientHello a = read(*s, p), b = read(*s, retry);
    EXPECT_EQ(b.keyShareGroups(), (std::vector<uint16_t>{kSecp384r1}));
    ASSERT_NE(b.extension(44), nullptr);
    EXPECT_EQ(b.extension(44)->body, std::string("\x00\x03\x01\x02\x03", 5));
    EXPECT_EQ(b.cipherSuites, a.cipherSuites);
    EXPECT_EQ(b.groups, a.groups);
    EXPECT_EQ(b.signatureAlgorithms, a.signatureAlgorithms);
    // All else as it was, in the same order: GREASE, ECH bytes and all.
    auto others = [](const ClientHello& h) {
      std::vector<std::pair<uint16_t, std::string>> out;
      for (const auto& e : h.extensions)
        if (e.type != 51 && e.type != 44 && e.type != 21) out.emplace_back(e.type, e.body);
      return out;
    };
    EXPECT_EQ(others(b), others(a));
  }
}

TEST(BrowserShapes, PaddingBringsShortHellosTo512Bytes) {
  auto s = shape("safari");
  // Names of 1 to 253 characters move the unpadded hello across 512.
  int padded = 0, unpadded = 0;
  for (size_t length = 1; length <= 253; length += 4) {
    SCOPED_TRACE(length);
    ClientHello h = read(*s, paramsFor(*s, std::string(length, 'a')));
    ++(h.paddingLength ? padded : unpadded);
    if (h.paddingLength) {
      // To 512 exactly, or over it by the one byte a padding always has.
      if (*h.paddingLength == 1)
        EXPECT_LE(h.message.size(), 516u);
      else
        EXPECT_EQ(h.message.size(), 512u);
      EXPECT_EQ(h.extensionTypes().back(), 21);
    } else {
      EXPECT_GE(h.message.size(), 512u);
    }
  }
  EXPECT_GT(padded, 0);
  EXPECT_GT(unpadded, 0);
  // Chrome's hello is longer than that; it pads nothing.
  auto chrome = shape("chrome");
  EXPECT_FALSE(read(*chrome, paramsFor(*chrome)).paddingLength);
}

TEST(BrowserShapes, GreaseEchDrawsTheBrowsersSuitesAndLengths) {
  struct Case {
    std::string_view name;
    std::set<uint16_t> aeads;
    std::set<size_t> payloads;
  } cases[] = {{"chrome", {0x0001}, {144, 176, 208, 240}}, {"firefox", {0x0001, 0x0003}, {239}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto s = shape(c.name);
    std::set<uint16_t> aeads;
    std::set<size_t> payloads;
    // 100 connections: each of four lengths shows, but once in 10^12 runs.
    for (int i = 0; i < 100; ++i) {
      ClientHello h = read(*s, paramsFor(*s));
      const auto* ech = h.extension(0xfe0d);
      ASSERT_NE(ech, nullptr);
      ASSERT_GE(ech->body.size(), 42u);
      EXPECT_EQ(ech->body.substr(0, 3), std::string("\x00\x00\x01", 3));  // outer, HKDF-SHA256
      EXPECT_EQ(ech->body.substr(6, 2), std::string("\x00\x20", 2));      // a 32-byte enc
      aeads.insert(uint16_t(uint8_t(ech->body[3]) << 8 | uint8_t(ech->body[4])));
      payloads.insert(ech->body.size() - 42);
    }
    EXPECT_EQ(aeads, c.aeads);
    EXPECT_EQ(payloads, c.payloads);
  }
}

TEST(BrowserShapes, ShapesWrittenFromPublishedDescriptionsMatchThem) {
  // Safari 17-18 (macOS and iOS), as JA4; the OkHttp 4 hello of Android,
  // as JA3 and its signature schemes.
  for (std::string_view name : {"safari", "ios"}) {
    auto s = shape(name);
    EXPECT_EQ(testing::ja4(read(*s, paramsFor(*s))), "t13d2014h2_a09f3c656075_14788d8d241b") << name;
  }
  auto android = shape("android");
  ClientHello h = read(*android, paramsFor(*android));
  EXPECT_EQ(testing::ja3(h),
            "771,4865-4866-4867-49195-49196-52393-49199-49200-52392-49171-49172-156-157-47-53,"
            "0-23-65281-10-11-35-16-5-13-51-45-43-21,29-23-24,0");
  EXPECT_EQ(h.signatureAlgorithms,
            (std::vector<uint16_t>{0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201}));
  EXPECT_TRUE(greaseOf(h).empty());
}

// The suites with each GREASE value as 0x0a0a: the same for every
// connection of one shape.
std::vector<uint16_t> suitesOf(const ClientHello& h) {
  std::vector<uint16_t> out;
  for (uint16_t v : h.cipherSuites) out.push_back(isGrease(v) ? 0x0a0a : v);
  return out;
}

TEST(BrowserShapes, RandomKeepsOneBrowserAndRandomizedOneHelloPerOutbound) {
  std::set<std::vector<uint16_t>> browsers;
  for (std::string_view name : {"chrome", "firefox", "safari", "android"}) {
    auto s = shape(name);
    browsers.insert(suitesOf(read(*s, paramsFor(*s))));
  }
  std::set<std::vector<uint16_t>> picked, randomized;
  for (int i = 0; i < 20; ++i) {
    auto r = shape("random");
    auto first = suitesOf(read(*r, paramsFor(*r)));
    EXPECT_EQ(browsers.count(first), 1u);
    EXPECT_EQ(suitesOf(read(*r, paramsFor(*r))), first);  // the same browser for the outbound's life
    picked.insert(first);

    auto z = shape("randomized");
    ClientHello a = read(*z, paramsFor(*z)), b = read(*z, paramsFor(*z));
    EXPECT_EQ(suitesOf(b), suitesOf(a));
    EXPECT_EQ(a.cipherSuites.size() - std::count_if(a.cipherSuites.begin(), a.cipherSuites.end(), isGrease) >= 5, true);
    randomized.insert(suitesOf(a));
  }
  EXPECT_GE(picked.size(), 2u);
  EXPECT_GE(randomized.size(), 10u);
}

TEST(BrowserShapes, CallerAlpnAndItsApplicationSettings) {
  auto s = shape("chrome");
  HelloParams p = paramsFor(*s);
  p.alpn = {"http/1.1"};
  ClientHello h = read(*s, p);
  EXPECT_EQ(h.alpn, (std::vector<std::string>{"http/1.1"}));
  EXPECT_EQ(h.extension(0x44cd), nullptr);  // ALPS only for h2, which is not offered
  p.serverName.clear();
  EXPECT_EQ(read(*s, p).extension(0), nullptr);
}

TEST(BrowserShapes, RefusesWhatItCannotWrite) {
  auto s = shape("firefox");
  HelloParams p = paramsFor(*s);
  p.keyShares.pop_back();
  auto hello = s->clientHello(p);
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error().message, "the key shares do not match the hello's groups");
  auto unknown = shapeForFingerprint("netscape");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown fingerprint \"netscape\"");
}

}  // namespace
}  // namespace tvpn::proxy::tls13::shapes
