// The ClientHello of RFC 8446 4.1.2 with the extensions browsers send; each
// list is read with its own length prefix and must end exactly where its
// prefix says.
#include "tests/support/client_hello.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "proxy/sniff/reader.h"

namespace tvpn::testing {
namespace {

using proxy::sniff::Reader;

constexpr uint8_t kHandshakeRecord = 22, kClientHello = 1;
constexpr size_t kMaxRecord = 16384;

Error fault(const std::string& what) { return {"client hello: " + what}; }

// A list of u16 values behind a u16 (or u8) length prefix.
bool readU16s(Reader& r, size_t prefix, std::vector<uint16_t>& out) {
  size_t n = prefix == 1 ? r.u8() : r.u16();
  if (n % 2) return false;
  Reader list = r.sub(n);
  while (list.ok() && !list.done()) out.push_back(list.u16());
  return list.ok() && r.ok();
}

// ALPN's form, which ALPS shares: u16 length, then u8-prefixed names.
bool readNames(Reader& r, std::vector<std::string>& out) {
  Reader list = r.sub(r.u16());
  while (list.ok() && !list.done()) {
    std::string_view name = list.bytes(list.u8());
    if (name.empty()) return false;
    out.emplace_back(name);
  }
  return list.ok() && r.ok() && !out.empty();
}

bool readServerName(Reader& r, std::string& out) {
  Reader list = r.sub(r.u16());
  while (list.ok() && !list.done()) {
    uint8_t type = list.u8();
    std::string_view name = list.bytes(list.u16());
    if (type == 0 && out.empty()) out = name;
  }
  return list.ok() && r.ok() && !out.empty();
}

bool readKeyShares(Reader& r, std::vector<HelloKeyShare>& out) {
  Reader list = r.sub(r.u16());
  while (list.ok() && !list.done()) {
    HelloKeyShare share;
    share.group = list.u16();
    share.key = list.bytes(list.u16());
    if (share.key.empty()) return false;
    out.push_back(std::move(share));
  }
  return list.ok() && r.ok();
}

bool readBytes8(Reader& r, std::string& out) {
  out = r.bytes(r.u8());
  return r.ok() && !out.empty();
}

// Decodes what the tests compare; other extensions keep only their body.
bool decode(const HelloExtension& e, ClientHello& h) {
  Reader r(e.body);
  bool ok = true;
  switch (e.type) {
    case 0: ok = readServerName(r, h.serverName); break;
    case 10: ok = readU16s(r, 2, h.groups); break;
    case 11: ok = readBytes8(r, h.ecPointFormats); break;
    case 13: ok = readU16s(r, 2, h.signatureAlgorithms); break;
    case 16: ok = readNames(r, h.alpn); break;
    case 21:
      ok = std::all_of(e.body.begin(), e.body.end(), [](char c) { return c == 0; });
      h.paddingLength = e.body.size();
      r.skip(e.body.size());
      break;
    case 27: ok = readU16s(r, 1, h.certificateCompression); break;
    case 28: h.recordSizeLimit = r.u16(); break;
    case 34: ok = readU16s(r, 2, h.delegatedCredentialAlgorithms); break;
    case 43: ok = readU16s(r, 1, h.versions); break;
    case 45: ok = readBytes8(r, h.pskModes); break;
    case 51: ok = readKeyShares(r, h.keyShares); break;
    case 0x4469:
    case 0x44cd: ok = readNames(r, h.applicationSettings); break;
    default: return true;
  }
  return ok && r.ok() && r.done();
}

Status readBody(ClientHello& h, std::string_view body, size_t bodyOffset) {
  Reader r(body);
  h.legacyVersion = r.u16();
  h.random = r.bytes(32);
  size_t sidLength = r.u8();
  h.sessionIdOffset = bodyOffset + r.pos();
  h.sessionId = r.bytes(sidLength);
  if (!r.ok() || sidLength > 32) return fault("bad session id");
  if (!readU16s(r, 2, h.cipherSuites) || h.cipherSuites.empty()) return fault("bad cipher suites");
  if (!readBytes8(r, h.compressionMethods)) return fault("bad compression methods");
  if (r.done()) return {};  // no extensions at all
  Reader list = r.sub(r.u16());
  if (!r.ok() || !r.done()) return fault("bad extensions length");
  std::set<uint16_t> seen;
  while (!list.done()) {
    HelloExtension e;
    e.type = list.u16();
    e.body = list.bytes(list.u16());
    if (!list.ok()) return fault("extension " + std::to_string(e.type) + " overruns the hello");
    if (!seen.insert(e.type).second) return fault("extension " + std::to_string(e.type) + " sent twice");
    if (!decode(e, h)) return fault("bad extension " + std::to_string(e.type));
    h.extensions.push_back(std::move(e));
  }
  return {};
}

}  // namespace

bool isGrease(uint16_t value) { return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff); }

const HelloExtension* ClientHello::extension(uint16_t type) const {
  for (const auto& e : extensions)
    if (e.type == type) return &e;
  return nullptr;
}

std::vector<uint16_t> ClientHello::extensionTypes() const {
  std::vector<uint16_t> out;
  for (const auto& e : extensions) out.push_back(e.type);
  return out;
}

std::vector<uint16_t> ClientHello::keyShareGroups() const {
  std::vector<uint16_t> out;
  for (const auto& s : keyShares) out.push_back(s.group);
  return out;
}

namespace {

std::vector<uint16_t> withoutGrease(const std::vector<uint16_t>& values) {
  std::vector<uint16_t> out;
  for (uint16_t v : values)
    if (!isGrease(v)) out.push_back(v);
  return out;
}

std::string joined(const std::vector<uint16_t>& values, const char* format, const char* separator) {
  std::string out;
  char item[8];
  for (uint16_t v : values) {
    if (!out.empty()) out += separator;
    std::snprintf(item, sizeof item, format, v);
    out += item;
  }
  return out;
}

std::string hash12(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  char hex[3];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

}  // namespace

std::string ja4(const ClientHello& h) {
  std::vector<uint16_t> suites = withoutGrease(h.cipherSuites);
  std::vector<uint16_t> extensions = withoutGrease(h.extensionTypes());
  std::vector<uint16_t> versions = withoutGrease(h.versions);
  uint16_t version = versions.empty() ? h.legacyVersion : *std::max_element(versions.begin(), versions.end());
  const char* tls = version == 0x0304 ? "13" : version == 0x0303 ? "12" : "00";
  std::string alpn = h.alpn.empty() ? "00" : std::string{h.alpn[0].front(), h.alpn[0].back()};
  char head[32];
  std::snprintf(head, sizeof head, "t%s%c%02zu%02zu%s", tls, h.serverName.empty() ? 'i' : 'd',
                std::min<size_t>(suites.size(), 99), std::min<size_t>(extensions.size(), 99), alpn.c_str());
  std::sort(suites.begin(), suites.end());
  std::vector<uint16_t> hashed;
  for (uint16_t e : extensions)
    if (e != 0 && e != 16) hashed.push_back(e);
  std::sort(hashed.begin(), hashed.end());
  std::string c = joined(hashed, "%04x", ",") + "_" + joined(withoutGrease(h.signatureAlgorithms), "%04x", ",");
  return std::string(head) + "_" + hash12(joined(suites, "%04x", ",")) + "_" + hash12(c);
}

std::string ja3(const ClientHello& h) {
  std::vector<uint16_t> formats;
  for (char f : h.ecPointFormats) formats.push_back(uint8_t(f));
  return joined({h.legacyVersion}, "%u", "") + "," + joined(withoutGrease(h.cipherSuites), "%u", "-") + "," +
         joined(withoutGrease(h.extensionTypes()), "%u", "-") + "," + joined(withoutGrease(h.groups), "%u", "-") +
         "," + joined(formats, "%u", "-");
}

Result<size_t> clientHelloRecordsLength(std::string_view records) {
  Reader r(records);
  size_t have = 0, need = 0;  // handshake bytes seen, and the hello's size once known
  std::string head;
  while (r.left() >= 5) {
    uint8_t type = r.u8();
    uint8_t major = r.u8();
    r.u8();
    size_t length = r.u16();
    if (type != kHandshakeRecord || major != 3) return fault("not a handshake record");
    if (length == 0 || length > kMaxRecord) return fault("bad record length");
    if (r.left() < length) return size_t(0);
    std::string_view payload = r.bytes(length);
    for (size_t i = 0; i < payload.size() && head.size() < 4; ++i) head += payload[i];
    have += length;
    if (need == 0 && head.size() == 4) {
      if (uint8_t(head[0]) != kClientHello) return fault("first message is not a ClientHello");
      need = 4 + (size_t(uint8_t(head[1])) << 16 | size_t(uint8_t(head[2])) << 8 | uint8_t(head[3]));
    }
    if (need && have >= need) return r.pos();
  }
  return size_t(0);
}

Result<ClientHello> readClientHello(std::string_view records) {
  auto length = clientHelloRecordsLength(records);
  if (!length) return length.error();
  if (*length == 0) return fault("truncated");
  ClientHello h;
  Reader r(records.substr(0, *length));
  std::string message;
  while (!r.done()) {
    r.u8();
    uint16_t version = r.u16();
    if (h.recordSizes.empty()) h.recordVersion = version;
    std::string_view payload = r.bytes(r.u16());
    h.recordSizes.push_back(payload.size());
    message += payload;
  }
  auto hello = readClientHelloMessage(message);
  if (!hello) return hello.error();
  hello->recordVersion = h.recordVersion;
  hello->recordSizes = std::move(h.recordSizes);
  return hello;
}

Result<ClientHello> readClientHelloMessage(std::string_view message) {
  Reader r(message);
  uint8_t type = r.u8();
  uint32_t length = uint32_t(r.u8()) << 16 | r.u16();
  if (!r.ok() || type != kClientHello) return fault("not a ClientHello");
  std::string_view body = r.bytes(length);
  if (!r.ok()) return fault("truncated");
  ClientHello h;
  h.message = message.substr(0, 4 + length);
  if (auto status = readBody(h, body, 4); !status) return status.error();
  return h;
}

}  // namespace tvpn::testing
