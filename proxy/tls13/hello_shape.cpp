#include "proxy/tls13/hello_shape.h"

#include <string_view>

#include "common/format.h"
#include "proxy/sniff/reader.h"
#include "proxy/tls13/wire.h"

namespace tvpn::proxy::tls13 {
namespace {

constexpr uint16_t kPlainSuites[] = {kAes128GcmSha256, kAes256GcmSha384, kChacha20Poly1305Sha256};
constexpr uint16_t kPlainGroups[] = {kX25519, kSecp256r1, kSecp384r1};
constexpr uint16_t kPlainSchemes[] = {kEcdsaSecp256r1Sha256, kEcdsaSecp384r1Sha384, kEcdsaSecp521r1Sha512,
                                      kEd25519,              kRsaPssRsaeSha256,     kRsaPssRsaeSha384,
                                      kRsaPssRsaeSha512,     kRsaPssPssSha256,      kRsaPssPssSha384,
                                      kRsaPssPssSha512,      kRsaPkcs1Sha256,       kRsaPkcs1Sha384,
                                      kRsaPkcs1Sha512};

class PlainShape : public HelloShape {
 public:
  // One share: a server that wants P-256 or P-384 asks with a retry.
  std::vector<uint16_t> keyShareGroups() const override { return {kX25519}; }

  Result<std::vector<uint8_t>> clientHello(const HelloParams& p) const override {
    std::vector<uint8_t> out;
    WireWriter w(out);
    w.u8(1);  // client_hello
    auto body = w.open(3);
    w.u16(0x0303);
    w.bytes(p.random);
    w.u8(32);
    w.bytes(p.sessionId);
    auto suites = w.open(2);
    for (uint16_t s : kPlainSuites) w.u16(s);
    w.close(suites);
    w.u8(1);  // legacy_compression_methods: null only
    w.u8(0);
    auto extensions = w.open(2);
    if (!p.serverName.empty()) {
      w.u16(kExtServerName);
      auto ext = w.open(2);
      auto list = w.open(2);
      w.u8(0);  // host_name
      auto name = w.open(2);
      w.bytes(p.serverName);
      w.close(name);
      w.close(list);
      w.close(ext);
    }
    w.u16(kExtSupportedGroups);
    auto groups = w.open(2);
    auto groupList = w.open(2);
    for (uint16_t g : kPlainGroups) w.u16(g);
    w.close(groupList);
    w.close(groups);
    w.u16(kExtSignatureAlgorithms);
    auto schemes = w.open(2);
    auto schemeList = w.open(2);
    for (uint16_t s : kPlainSchemes) w.u16(s);
    w.close(schemeList);
    w.close(schemes);
    if (!p.alpn.empty()) {
      w.u16(kExtAlpn);
      auto ext = w.open(2);
      auto list = w.open(2);
      for (const auto& a : p.alpn) {
        auto name = w.open(1);
        w.bytes(a);
        w.close(name);
      }
      w.close(list);
      w.close(ext);
    }
    w.u16(kExtSupportedVersions);
    auto versions = w.open(2);
    auto versionList = w.open(1);
    w.u16(0x0304);
    w.close(versionList);
    w.close(versions);
    if (!p.cookie.empty()) {
      w.u16(kExtCookie);
      auto ext = w.open(2);
      auto cookie = w.open(2);
      w.bytes(p.cookie);
      w.close(cookie);
      w.close(ext);
    }
    w.u16(kExtPskKeyExchangeModes);
    auto modes = w.open(2);
    auto modeList = w.open(1);
    w.u8(1);  // psk_dhe_ke: what a ticket would be used with
    w.close(modeList);
    w.close(modes);
    w.u16(kExtKeyShare);
    auto shares = w.open(2);
    auto shareList = w.open(2);
    for (const auto& k : p.keyShares) {
      w.u16(k.group);
      auto exchange = w.open(2);
      w.bytes(k.exchange);
      w.close(exchange);
    }
    w.close(shareList);
    w.close(shares);
    w.close(extensions);
    w.close(body);
    return out;
  }
};

std::vector<uint16_t> readU16List(sniff::Reader r) {
  std::vector<uint16_t> out;
  while (r.ok() && !r.done()) out.push_back(r.u16());
  return out;
}

Status readExtension(uint16_t type, sniff::Reader& r, HelloOffer& o) {
  switch (type) {
    case kExtServerName: {
      auto list = r.sub(r.u16());
      while (list.ok() && !list.done()) {
        uint8_t kind = list.u8();
        auto name = list.bytes(list.u16());
        if (kind == 0) o.serverName = std::string(name);
      }
      if (!list.ok()) return Error{"server_name is malformed"};
      return {};
    }
    case kExtSupportedGroups: o.groups = readU16List(r.sub(r.u16())); return {};
    case kExtSignatureAlgorithms: o.signatureSchemes = readU16List(r.sub(r.u16())); return {};
    case kExtAlpn: {
      auto list = r.sub(r.u16());
      while (list.ok() && !list.done()) o.alpn.emplace_back(list.bytes(list.u8()));
      if (!list.ok()) return Error{"ALPN is malformed"};
      return {};
    }
    case kExtKeyShare: {
      auto list = r.sub(r.u16());
      while (list.ok() && !list.done()) {
        uint16_t group = list.u16();
        auto exchange = list.bytes(list.u16());
        o.keyShareGroups.push_back(group);
        o.keyShares.push_back({group, std::vector<uint8_t>(exchange.begin(), exchange.end())});
      }
      if (!list.ok()) return Error{"key_share is malformed"};
      return {};
    }
    case kExtSupportedVersions: {
      bool tls13 = false;
      auto list = r.sub(r.u8());
      while (list.ok() && !list.done()) tls13 = list.u16() == 0x0304 || tls13;
      if (!tls13) return Error{"supported_versions does not list TLS 1.3"};
      return {};
    }
    default: return {};
  }
}

}  // namespace

const HelloShape& plainShape() {
  static const PlainShape shape;
  return shape;
}

Result<HelloOffer> readOffer(std::span<const uint8_t> hello) {
  sniff::Reader msg(std::string_view(reinterpret_cast<const char*>(hello.data()), hello.size()));
  if (msg.u8() != 1) return Error{"not a ClientHello"};
  auto r = msg.sub(uint32_t(msg.u8()) << 16 | msg.u16());
  if (!r.ok() || !msg.done()) return Error{"the ClientHello's length is wrong"};
  HelloOffer o;
  if (r.u16() != 0x0303) return Error{"the ClientHello's legacy_version is not 0x0303"};
  r.skip(32);
  if (r.u8() != 32) return Error{"the ClientHello's session id is not 32 bytes"};
  o.sessionIdOffset = 4 + r.pos();
  r.skip(32);
  o.suites = readU16List(r.sub(r.u16()));
  r.skip(r.u8());
  auto extensions = r.sub(r.u16());
  bool versions = false;
  while (extensions.ok() && !extensions.done()) {
    uint16_t type = extensions.u16();
    auto body = extensions.sub(extensions.u16());
    if (!extensions.ok()) break;
    o.extensions.push_back(type);
    if (auto s = readExtension(type, body, o); !s) return errorf("the ClientHello's %s", s.error().message);
    if (!body.ok()) return errorf("the ClientHello's extension %d is malformed", type);
    versions = versions || type == kExtSupportedVersions;
  }
  if (!r.ok() || !extensions.ok() || !r.done()) return Error{"the ClientHello is malformed"};
  if (!versions) return Error{"the ClientHello has no supported_versions"};
  return o;
}

}  // namespace tvpn::proxy::tls13
