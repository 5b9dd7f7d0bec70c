#include "proxy/tls13/reality_settings.h"

#include <openssl/evp.h>

#include "common/format.h"
#include "proxy/config/fields.h"
#include "proxy/tls13/shapes/fingerprint.h"
#include "proxy/transport/http_head.h"

namespace tvpn::proxy::tls13 {
namespace {

constexpr std::string_view kKnownMembers[] = {"serverName", "fingerprint", "publicKey", "shortId", "spiderX", "show"};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decodeShortId(std::string_view text, std::array<uint8_t, 8>& out) {
  if (text.size() > 16 || text.size() % 2) return false;
  out = {};
  for (size_t i = 0; i < text.size(); ++i) {
    int v = hexDigit(text[i]);
    if (v < 0) return false;
    out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | v);
  }
  return true;
}

bool isServerName(std::string_view name) {
  return !name.empty() && name.size() <= 253 && isHeaderText(name) &&
         name.find_first_of(" /:") == std::string_view::npos;
}

Result<RealitySettings> parseObject(const Json& object) {
  if (auto s = onlyKnownMembers(object, kKnownMembers); !s) return s.error();
  RealitySettings out;
  auto name = textMember(object, "serverName", true);
  if (!name) return name.error();
  if (!isServerName(*name)) return Error{"serverName: must be the real site's name"};
  out.serverName = *name;
  auto names = shapes::fingerprintNames();
  auto fingerprint = choiceMember(object, "fingerprint", {names.begin(), names.end()},
                                  std::string(shapes::kDefaultFingerprint));
  if (!fingerprint) return fingerprint.error();
  out.fingerprint = *fingerprint;
  auto key = textMember(object, "publicKey", true);
  if (!key) return key.error();
  if (!decodeRealityKey(*key, out.publicKey)) return Error{"publicKey: must be the base64url of a 32-byte X25519 key"};
  auto shortId = textMember(object, "shortId", false);
  if (!shortId) return shortId.error();
  if (!decodeShortId(*shortId, out.shortId)) return Error{"shortId: must be 0 to 16 hex digits, an even number"};
  auto spider = textMember(object, "spiderX", false, "/");
  if (!spider) return spider.error();
  out.spiderX = spider->empty() ? std::string("/") : std::move(*spider);
  if (out.spiderX.front() != '/' || !isHeaderText(out.spiderX) || out.spiderX.find(' ') != std::string::npos)
    return Error{"spiderX: must be a path of printable characters without spaces"};
  auto show = flagMember(object, "show", false);
  if (!show) return show.error();
  return out;
}

}  // namespace

bool decodeRealityKey(std::string_view base64url, RealityKey& out) {
  std::string text(base64url);
  if (text.size() == 44 && text.back() == '=') text.pop_back();
  if (text.size() != 43) return false;
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return false;
  }
  text += '=';
  uint8_t decoded[33];
  // EVP_DecodeBlock refuses what is not base64 and counts the "=" as a zero byte.
  bool ok = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), 44) == 33;
  std::copy(decoded, decoded + 32, out.begin());
  return ok;
}

Result<RealitySettings> parseRealitySettings(const Json& streamSettings) {
  auto object = objectMember(streamSettings, "realitySettings");
  if (!object) return object.error();
  auto settings = parseObject(*object);
  if (!settings) return within("realitySettings", settings.error());
  return settings;
}

}  // namespace tvpn::proxy::tls13
