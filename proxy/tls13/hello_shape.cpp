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
constexpr uint16_t kPlainVersions[] = {0x0304};

class PlainShape : public HelloShape {
 public:
  // One share: a server that wants P-256 or P-384 asks with a retry.
  std::vector<uint16_t> keyShareGroups() const override { return {kX25519}; }

  Result<std::vector<uint8_t>> clientHello(const HelloParams& p) const override {
    std::vector<uint8_t> out;
    WireWriter w(out);
    auto message = clientHelloHead(w, p.random, p.sessionId);
    w.u16s(2, kPlainSuites);
    w.u8(1);  // legacy_compression_methods: null only
    w.u8(0);
    auto extensions = w.open(2);
    auto extension = [&w](uint16_t code, auto writeBody) {
      w.u16(code);
      auto body = w.open(2);
      writeBody();
      w.close(body);
    };
    if (!p.serverName.empty()) extension(kExtServerName, [&] { serverNameList(w, p.serverName); });
    extension(kExtSupportedGroups, [&] { w.u16s(2, kPlainGroups); });
    extension(kExtSignatureAlgorithms, [&] { w.u16s(2, kPlainSchemes); });
    if (!p.alpn.empty()) extension(kExtAlpn, [&] { protocolNameList(w, p.alpn); });
    extension(kExtSupportedVersions, [&] { w.u16s(1, kPlainVersions); });
    if (!p.cookie.empty()) extension(kExtCookie, [&] { w.opaque(2, p.cookie); });
    extension(kExtPskKeyExchangeModes, [&] {
      w.u8(1);
      w.u8(1);  // psk_dhe_ke: what a ticket would be used with
    });
    extension(kExtKeyShare, [&] {
      auto list = w.open(2);
      for (const auto& k : p.keyShares) keyShareEntry(w, k.group, k.exchange);
      w.close(list);
    });
    w.close(extensions);
    w.close(message);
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
