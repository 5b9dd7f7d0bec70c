// Writes a BrowserHello: the extensions one by one in the description's
// order (permuted per connection where the browser does so), GREASE values
// drawn per connection, padding last, as RFC 8446 4.1.2, RFC 8701 and
// RFC 7685 describe them.
#include "proxy/tls13/shapes/browser_shape.h"

#include <algorithm>

#include "proxy/tls13/shapes/dice.h"
#include "proxy/tls13/wire.h"

namespace tvpn::proxy::tls13::shapes {
namespace {

// Code points of the extensions not in hello_shape.h.
constexpr uint16_t kExtStatusRequest = 5, kExtEcPointFormats = 11, kExtSct = 18, kExtExtendedMasterSecret = 23,
                   kExtCompressCertificate = 27, kExtRecordSizeLimit = 28, kExtDelegatedCredentials = 34,
                   kExtSessionTicket = 35, kExtApplicationSettings = 0x44cd, kExtTrustAnchors = 0xca34,
                   kExtEch = 0xfe0d, kExtRenegotiationInfo = 0xff01;

// RFC 7685's padding, as browsers apply it: a hello of 256 to 511 bytes
// (header included) grows to 512, with at least one byte of padding.
constexpr size_t kPadFrom = 256, kPadTo = 512;

// The GREASE values of one connection; the two GREASE extensions differ.
struct Grease {
  uint16_t suite, group, extension1, extension2, version, signature;
};

Grease drawGrease(Dice& dice) {
  Grease g{dice.grease(), dice.grease(), dice.grease(), dice.grease(), dice.grease(), dice.grease()};
  if (g.extension2 == g.extension1) g.extension2 ^= 0x1010;
  return g;
}

uint16_t greased(uint16_t v, uint16_t grease) { return v == kGrease ? grease : v; }

void u16List(WireWriter& w, int width, const std::vector<uint16_t>& values, uint16_t grease) {
  auto list = w.open(width);
  for (uint16_t v : values) w.u16(greased(v, grease));
  w.close(list);
}

// Everything one extension's body is written from.
struct Context {
  const BrowserHello& hello;
  const HelloParams& params;
  const std::vector<std::string>& alpn;
  const Grease& grease;
  Dice& dice;
};

// The code point of an extension and whether this hello sends it.
uint16_t codeOf(Ext e, const Context& c) {
  switch (e) {
    case Ext::GreaseEmpty: return c.grease.extension1;
    case Ext::GreaseOneByte: return c.grease.extension2;
    case Ext::ServerName: return kExtServerName;
    case Ext::ExtendedMasterSecret: return kExtExtendedMasterSecret;
    case Ext::RenegotiationInfo: return kExtRenegotiationInfo;
    case Ext::SupportedGroups: return kExtSupportedGroups;
    case Ext::EcPointFormats: return kExtEcPointFormats;
    case Ext::SessionTicket: return kExtSessionTicket;
    case Ext::Alpn: return kExtAlpn;
    case Ext::StatusRequest: return kExtStatusRequest;
    case Ext::SignatureAlgorithms: return kExtSignatureAlgorithms;
    case Ext::SignedCertificateTimestamp: return kExtSct;
    case Ext::KeyShare: return kExtKeyShare;
    case Ext::PskKeyExchangeModes: return kExtPskKeyExchangeModes;
    case Ext::SupportedVersions: return kExtSupportedVersions;
    case Ext::CompressCertificate: return kExtCompressCertificate;
    case Ext::ApplicationSettings: return kExtApplicationSettings;
    case Ext::EchGrease: return kExtEch;
    case Ext::TrustAnchors: return kExtTrustAnchors;
    case Ext::RecordSizeLimit: return kExtRecordSizeLimit;
    case Ext::DelegatedCredentials: return kExtDelegatedCredentials;
    case Ext::Padding: return kExtPadding;
  }
  return 0;
}

std::vector<std::string> alpsOffered(const Context& c) {
  std::vector<std::string> out;
  for (const auto& p : c.hello.applicationSettings)
    if (std::find(c.alpn.begin(), c.alpn.end(), p) != c.alpn.end()) out.push_back(p);
  return out;
}

bool sent(Ext e, const Context& c) {
  switch (e) {
    case Ext::ServerName: return !c.params.serverName.empty();
    case Ext::Alpn: return !c.alpn.empty();
    case Ext::ApplicationSettings: return !alpsOffered(c).empty();
    case Ext::TrustAnchors: return !c.hello.trustAnchors.empty();
    case Ext::Padding: return false;  // placed once the rest is known
    default: return true;
  }
}

Status keyShares(WireWriter& w, const Context& c) {
  auto list = w.open(2);
  if (c.params.retry && c.params.retryGroup != 0) {
    // Only the share the server asked for (RFC 8446, 4.1.2).
    for (const auto& k : c.params.keyShares) keyShareEntry(w, k.group, k.exchange);
    w.close(list);
    return {};
  }
  size_t next = 0;
  for (uint16_t group : c.hello.keyShares) {
    if (group == kGrease) {
      w.u16(c.grease.group);
      w.u16(1);
      w.u8(0);
      continue;
    }
    if (next >= c.params.keyShares.size() || c.params.keyShares[next].group != group)
      return Error{"the key shares do not match the hello's groups"};
    const KeyShare& k = c.params.keyShares[next++];
    keyShareEntry(w, k.group, k.exchange);
  }
  if (next != c.params.keyShares.size()) return Error{"the key shares do not match the hello's groups"};
  w.close(list);
  return {};
}

// A ClientHelloOuter of draft-ietf-tls-esni with random contents: HKDF-SHA256
// and one of the browser's AEADs, a random config id, a 32-byte X25519-sized
// enc, a payload of one of the browser's lengths.
uint16_t oneOf(const std::vector<uint16_t>& values, Dice& dice) {
  return values.empty() ? 0 : values[dice.below(uint32_t(values.size()))];
}

void echGrease(WireWriter& w, const Context& c) {
  w.u8(0);        // outer
  w.u16(0x0001);  // HKDF-SHA256
  w.u16(oneOf(c.hello.echAeads, c.dice));
  w.bytes(c.dice.bytes(1));
  w.opaque(2, c.dice.bytes(32));
  w.opaque(2, c.dice.bytes(oneOf(c.hello.echPayloadLengths, c.dice)));
}

Status body(Ext e, WireWriter& w, const Context& c) {
  const BrowserHello& h = c.hello;
  switch (e) {
    case Ext::GreaseOneByte: w.u8(0); break;
    case Ext::ServerName: serverNameList(w, c.params.serverName); break;
    case Ext::RenegotiationInfo: w.u8(0); break;
    case Ext::SupportedGroups: u16List(w, 2, h.groups, c.grease.group); break;
    case Ext::EcPointFormats:
      w.u8(1);
      w.u8(0);  // uncompressed
      break;
    case Ext::Alpn: protocolNameList(w, c.alpn); break;
    case Ext::StatusRequest:
      w.u8(1);   // ocsp
      w.u16(0);  // no responder ids
      w.u16(0);  // no request extensions
      break;
    case Ext::SignatureAlgorithms: u16List(w, 2, h.signatureAlgorithms, c.grease.signature); break;
    case Ext::KeyShare: return keyShares(w, c);
    case Ext::PskKeyExchangeModes:
      w.u8(1);
      w.u8(1);  // psk_dhe_ke
      break;
    case Ext::SupportedVersions: u16List(w, 1, h.versions, c.grease.version); break;
    case Ext::CompressCertificate: u16List(w, 1, h.certificateCompression, 0); break;
    case Ext::ApplicationSettings: protocolNameList(w, alpsOffered(c)); break;
    case Ext::EchGrease: echGrease(w, c); break;
    case Ext::TrustAnchors: protocolNameList(w, h.trustAnchors); break;
    case Ext::RecordSizeLimit: w.u16(h.recordSizeLimit); break;
    case Ext::DelegatedCredentials: u16List(w, 2, h.delegatedCredentials, 0); break;
    case Ext::GreaseEmpty:
    case Ext::ExtendedMasterSecret:
    case Ext::SessionTicket:
    case Ext::SignedCertificateTimestamp:
    case Ext::Padding: break;
  }
  return {};
}

// The order of this connection: the description's, or shuffled where the
// browser shuffles, keeping GREASE and padding where they are.
std::vector<Ext> orderOf(const BrowserHello& h, Dice& dice) {
  std::vector<Ext> order = h.extensions;
  if (!h.permuteExtensions) return order;
  auto fixed = [](Ext e) { return e == Ext::GreaseEmpty || e == Ext::GreaseOneByte || e == Ext::Padding; };
  std::vector<size_t> movable;
  for (size_t i = 0; i < order.size(); ++i)
    if (!fixed(order[i])) movable.push_back(i);
  for (size_t i = movable.size(); i > 1; --i) {
    size_t j = dice.below(uint32_t(i));
    std::swap(order[movable[i - 1]], order[movable[j]]);
  }
  return order;
}

void extension(WireWriter& w, uint16_t code, const std::vector<uint8_t>& bodyBytes) {
  w.u16(code);
  w.opaque(2, bodyBytes);
}

}  // namespace

std::vector<uint16_t> BrowserShape::keyShareGroups() const {
  std::vector<uint16_t> out;
  for (uint16_t g : hello_.keyShares)
    if (g != kGrease) out.push_back(g);
  return out;
}

Result<std::vector<uint8_t>> BrowserShape::clientHello(const HelloParams& p) const {
  auto dice = Dice::seeded(p.random);
  if (!dice) return Error{"no randomness for the ClientHello"};
  const Grease grease = drawGrease(*dice);
  const std::vector<std::string>& alpn = p.alpn.empty() ? hello_.alpn : p.alpn;
  Context c{hello_, p, alpn, grease, *dice};

  // Each extension's bytes first: padding depends on the size of the rest.
  std::vector<Ext> order = orderOf(hello_, *dice);
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> written;
  size_t paddingAt = SIZE_MAX;
  for (Ext e : order) {
    if (e == Ext::Padding) paddingAt = written.size();
    if (!sent(e, c)) continue;
    std::vector<uint8_t> bytes;
    WireWriter w(bytes);
    if (auto s = body(e, w, c); !s) return s.error();
    written.emplace_back(codeOf(e, c), std::move(bytes));
  }
  // The cookie a HelloRetryRequest asked to see again, before the padding.
  if (!p.cookie.empty()) {
    std::vector<uint8_t> bytes;
    WireWriter w(bytes);
    w.opaque(2, p.cookie);
    size_t at = std::min(paddingAt, written.size());
    written.insert(written.begin() + ptrdiff_t(at), {kExtCookie, std::move(bytes)});
    if (paddingAt != SIZE_MAX) ++paddingAt;
  }

  std::vector<uint8_t> out;
  WireWriter w(out);
  auto message = clientHelloHead(w, p.random, p.sessionId);
  u16List(w, 2, hello_.suites, grease.suite);
  w.u8(1);  // legacy_compression_methods: null only
  w.u8(0);
  size_t size = out.size() + 2;
  for (const auto& [code, bytes] : written) size += 4 + bytes.size();
  // A retry is not padded: its first hello already was, where it had to be.
  if (paddingAt != SIZE_MAX && !p.retry && size >= kPadFrom && size < kPadTo) {
    size_t pad = kPadTo - size >= 5 ? kPadTo - size - 4 : 1;
    written.insert(written.begin() + ptrdiff_t(paddingAt), {kExtPadding, std::vector<uint8_t>(pad, 0)});
  }
  auto extensions = w.open(2);
  for (const auto& [code, bytes] : written) extension(w, code, bytes);
  w.close(extensions);
  w.close(message);
  return out;
}

}  // namespace tvpn::proxy::tls13::shapes
