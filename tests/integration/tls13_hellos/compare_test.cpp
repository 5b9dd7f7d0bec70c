// Our "chrome" and "firefox" hellos against the ones Debian's chromium and
// firefox-esr sent a moment ago (browsers.sh captures them and names the
// files in TVPN_CHROMIUM_HELLO and TVPN_FIREFOX_HELLO). Ours are the first
// records our handshake puts on the wire. They must offer the same suites,
// extensions, groups, key-share groups, signature schemes, versions, ALPN
// and ALPS, in the same order where the browser does not shuffle, with the
// same bytes in every extension that carries nothing per connection; GREASE
// values compare as GREASE. The only differences allowed are the table
// below: what each browser sends that OpenSSL 3.0 cannot compute or verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "proxy/tls13/client_handshake.h"
#include "proxy/tls13/shapes/fingerprint.h"
#include "tests/support/client_hello.h"

namespace tvpn::testing {
namespace {

// What a browser sends that our hello leaves out, and why.
struct Dropped {
  const char* list;  // "groups", "key shares" or "signature schemes"
  uint16_t value;
  const char* why;
};

const Dropped kChromium[] = {
    {"groups", 0x11ec, "X25519MLKEM768: OpenSSL 3.0 has no ML-KEM"},
    {"key shares", 0x11ec, "X25519MLKEM768: OpenSSL 3.0 has no ML-KEM"},
    {"signature schemes", 0x0904, "ML-DSA-44: OpenSSL 3.0 has no ML-DSA"},
    {"signature schemes", 0x0905, "ML-DSA-65: OpenSSL 3.0 has no ML-DSA"},
    {"signature schemes", 0x0906, "ML-DSA-87: OpenSSL 3.0 has no ML-DSA"},
};
const Dropped kFirefox[] = {
    {"groups", 0x11ec, "X25519MLKEM768: OpenSSL 3.0 has no ML-KEM"},
    {"key shares", 0x11ec, "X25519MLKEM768: OpenSSL 3.0 has no ML-KEM"},
};

// Extensions whose bodies hold GREASE values, keys or random bytes: they
// are compared field by field instead.
constexpr uint16_t kSupportedGroups = 10, kSignatureAlgorithms = 13, kPadding = 21, kSupportedVersions = 43,
                   kKeyShare = 51, kEch = 0xfe0d;
constexpr uint16_t kAnyGrease = 0x0a0a;

std::vector<uint16_t> normalized(const std::vector<uint16_t>& values) {
  std::vector<uint16_t> out;
  for (uint16_t v : values) out.push_back(isGrease(v) ? kAnyGrease : v);
  return out;
}

// Their list as we must send it: GREASE as GREASE, the dropped values gone
// (each of which they must really have sent, or the table is stale).
std::vector<uint16_t> expected(const std::vector<uint16_t>& theirs, std::span<const Dropped> dropped,
                               const std::string& list) {
  std::vector<uint16_t> out = normalized(theirs);
  for (const auto& d : dropped) {
    if (list != d.list) continue;
    auto at = std::find(out.begin(), out.end(), d.value);
    EXPECT_NE(at, out.end()) << "the browser no longer sends " << list << " " << std::hex << d.value
                             << ": the table of differences is stale";
    if (at != out.end()) out.erase(at);
  }
  return out;
}

std::string fileNamed(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The records our handshake sends first, for the named fingerprint.
ClientHello ours(std::string_view fingerprint) {
  auto shape = proxy::tls13::shapes::shapeForFingerprint(fingerprint);
  EXPECT_TRUE(shape);
  proxy::tls13::ClientConfig config;
  config.serverName = "hello.test";
  config.shape = shape->get();
  proxy::tls13::ClientHandshake handshake(std::move(config));
  auto started = handshake.start();
  EXPECT_TRUE(started) << (started ? "" : started.error().message);
  auto out = handshake.output();
  auto hello = readClientHello(std::string(out.begin(), out.end()));
  EXPECT_TRUE(hello) << (hello ? "" : hello.error().message);
  return hello ? *hello : ClientHello{};
}

ClientHello theirs(const char* variable) {
  std::string bytes = fileNamed(variable);
  auto hello = readClientHello(bytes);
  EXPECT_TRUE(hello) << variable << ": " << (hello ? "" : hello.error().message);
  return hello ? *hello : ClientHello{};
}

std::string hex(const std::vector<uint16_t>& values) {
  std::ostringstream out;
  for (uint16_t v : values) out << std::hex << v << " ";
  return out.str();
}

// How the browser draws its hello: its extension order shuffled or not,
// and the AEADs its GREASE ECH names.
struct Drawn {
  bool shuffled;
  std::set<uint16_t> echAeads;
};

uint16_t echAead(const HelloExtension& e) { return uint16_t(uint8_t(e.body[3]) << 8 | uint8_t(e.body[4])); }

void compare(const ClientHello& t, const ClientHello& o, std::span<const Dropped> dropped, const Drawn& drawn) {
  std::cout << "theirs " << ja4(t) << "\nours   " << ja4(o) << "\nallowed differences:\n";
  for (const auto& d : dropped) std::cout << "  " << d.list << " " << std::hex << d.value << std::dec << ": " << d.why << "\n";

  EXPECT_EQ(o.recordVersion, t.recordVersion);
  EXPECT_EQ(o.recordSizes.size(), t.recordSizes.size());
  EXPECT_EQ(o.legacyVersion, t.legacyVersion);
  EXPECT_EQ(o.sessionId.size(), t.sessionId.size());
  EXPECT_EQ(o.compressionMethods, t.compressionMethods);
  EXPECT_EQ(o.serverName, t.serverName);

  EXPECT_EQ(normalized(o.cipherSuites), normalized(t.cipherSuites));
  EXPECT_EQ(normalized(o.groups), expected(t.groups, dropped, "groups"));
  EXPECT_EQ(normalized(o.keyShareGroups()), expected(t.keyShareGroups(), dropped, "key shares"));
  EXPECT_EQ(normalized(o.signatureAlgorithms), expected(t.signatureAlgorithms, dropped, "signature schemes"));
  EXPECT_EQ(normalized(o.versions), normalized(t.versions));
  EXPECT_EQ(o.alpn, t.alpn);
  EXPECT_EQ(o.applicationSettings, t.applicationSettings);
  EXPECT_EQ(o.certificateCompression, t.certificateCompression);
  EXPECT_EQ(o.delegatedCredentialAlgorithms, t.delegatedCredentialAlgorithms);
  EXPECT_EQ(o.recordSizeLimit, t.recordSizeLimit);
  EXPECT_EQ(o.ecPointFormats, t.ecPointFormats);
  EXPECT_EQ(o.pskModes, t.pskModes);
  for (size_t i = 0; i < std::min(o.keyShares.size(), t.keyShares.size()); ++i) {
    if (isGrease(t.keyShares[i].group)) {
      EXPECT_EQ(o.keyShares[i].key, t.keyShares[i].key);
    }
  }

  // The extensions: the same order where the browser keeps one, else the
  // same set with GREASE at both ends.
  std::vector<uint16_t> to = normalized(t.extensionTypes()), oo = normalized(o.extensionTypes());
  if (drawn.shuffled) {
    ASSERT_FALSE(to.empty());
    ASSERT_FALSE(oo.empty());
    EXPECT_EQ(oo.front(), to.front());
    EXPECT_EQ(oo.back(), to.back());
    std::sort(to.begin(), to.end());
    std::sort(oo.begin(), oo.end());
  }
  EXPECT_EQ(hex(oo), hex(to));

  // Byte for byte wherever nothing is drawn per connection.
  for (const auto& e : t.extensions) {
    if (isGrease(e.type)) continue;
    if (std::set<uint16_t>{kSupportedGroups, kSignatureAlgorithms, kPadding, kSupportedVersions, kKeyShare, kEch}.count(e.type))
      continue;
    const HelloExtension* mine = o.extension(e.type);
    if (!mine) continue;  // told above
    EXPECT_EQ(mine->body, e.body) << "extension " << e.type;
  }
  // GREASE ECH: the same form and sizes, random contents.
  const HelloExtension *tech = t.extension(kEch), *oech = o.extension(kEch);
  ASSERT_EQ(!tech, !oech);
  if (tech) {
    ASSERT_GE(tech->body.size(), 42u);
    ASSERT_GE(oech->body.size(), 42u);
    EXPECT_EQ(oech->body.substr(0, 3), tech->body.substr(0, 3));  // outer, HKDF-SHA256
    EXPECT_EQ(drawn.echAeads.count(echAead(*tech)), 1u) << echAead(*tech);
    EXPECT_EQ(drawn.echAeads.count(echAead(*oech)), 1u) << echAead(*oech);
    EXPECT_EQ(oech->body.substr(6, 2), tech->body.substr(6, 2));  // enc's length
  }
}

// The major version in a browser's "--version" line ("Chromium 156.0.8078…",
// "Mozilla Firefox 153.9.0esr"), which browsers.sh passes in NAME.
std::string installedMajor(const char* name) {
  const char* line = std::getenv(name);
  std::string text = line ? line : "";
  size_t at = text.find_first_of("0123456789");
  return at == std::string::npos ? "" : text.substr(at, text.find('.', at) - at);
}

// A request made over the hello names the browser the hello is.
TEST(BrowserHellos, UserAgentsNameTheInstalledVersions) {
  struct Case {
    const char* fingerprint;
    const char* version;
    const char* prefix;
  } cases[] = {{"chrome", "TVPN_CHROMIUM_VERSION", "Chrome/"}, {"firefox", "TVPN_FIREFOX_VERSION", "Firefox/"}};
  for (const Case& c : cases) {
    std::string major = installedMajor(c.version);
    ASSERT_FALSE(major.empty()) << c.version;
    auto shape = proxy::tls13::shapes::shapeForFingerprint(c.fingerprint);
    ASSERT_TRUE(shape) << shape.error().message;
    EXPECT_NE(std::string((*shape)->userAgent()).find(c.prefix + major + "."), std::string::npos)
        << c.fingerprint << ": " << (*shape)->userAgent();
  }
}

TEST(BrowserHellos, ChromeIsChromiumButForTheTable) {
  ClientHello t = theirs("TVPN_CHROMIUM_HELLO");
  compare(t, ours("chrome"), kChromium, {true, {0x0001}});
  // One payload length of the four Chrome draws from (144 to 240 bytes).
  size_t payload = t.extension(kEch)->body.size() - 42;
  EXPECT_TRUE(payload == 144 || payload == 176 || payload == 208 || payload == 240) << payload;
}

TEST(BrowserHellos, FirefoxIsFirefoxEsrButForTheTable) {
  ClientHello t = theirs("TVPN_FIREFOX_HELLO"), o = ours("firefox");
  compare(t, o, kFirefox, {false, {0x0001, 0x0003}});
  EXPECT_EQ(o.extension(kEch)->body.size(), t.extension(kEch)->body.size());
}

}  // namespace
}  // namespace tvpn::testing
