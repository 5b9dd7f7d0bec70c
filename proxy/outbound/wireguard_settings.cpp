/*
 * Turns the outbound's JSON settings into a WireguardSettings object, checking the members as it
 * goes. parseWireguardSettings() reads the members of "settings" in turn and calls parsePeer() for
 * each entry of the peer list. The first error ends the parse and travels up, gaining on its way
 * the place where it happened, so a caller gets complete settings or none.
 */
#include "proxy/outbound/wireguard_settings.h"

#include <openssl/evp.h>

#include <charconv>

#include "common/format.h"
#include "proxy/config/fields.h"

namespace tvpn::proxy {
namespace {

// Keys are never quoted: the message names the member only.
Status keyMember(const Json& object, std::string_view name, bool required, wireguard::Key& out) {
  auto text = textMember(object, name, required);
  if (!text) return text.error();
  // An optional key that is missing or empty leaves `out` as the caller initialised it.
  if (text->empty() && !required) return {};
  if (!wireguard::decodeKey(*text, out)) return errorf("%s: must be a base64 key of 32 bytes", name);
  return {};
}

// "host:port", "[v6]:port".
Status parseEndpointText(const std::string& text, WireguardPeerSettings& peer) {
  // The last colon splits off the port: [::1]:51820 gives [::1] and 51820, and the brackets are
  // then cut to leave ::1.
  size_t colon = text.rfind(':');
  Error bad = errorf("endpoint: %q is not host:port", text);
  if (colon == std::string::npos || colon == 0) return bad;
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.back() != ']') return bad;
    host = host.substr(1, host.size() - 2);
    auto ip = IpAddress::parse(host);
    if (!ip || ip->family != AF_INET6) return bad;
  } else if (host.find(':') != std::string::npos) {
    return bad;  // a bare IPv6 address needs brackets
  }
  unsigned value = 0;
  // from_chars accepts neither leading spaces nor a sign for an unsigned value, and comparing
  // `end` with the end of the text refuses trailing characters, as in 80x. Port 0 is refused as
  // well.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
    return bad;
  peer.host = host;
  peer.port = static_cast<uint16_t>(value);
  return {};
}

// Three numbers from 0 to 255, or the base64 text of three bytes.
Status reservedMember(const Json& settings, wireguard::Reserved& out) {
  const Json* m = member(settings, "reserved");
  if (!m) return {};
  Error bad{"reserved: must be three numbers from 0 to 255"};
  if (m->is_string()) {
    std::string t = m->get<std::string>();
    unsigned char decoded[4];
    // Four base64 characters without padding carry exactly three bytes. Padding has to be refused
    // by hand, because EVP_DecodeBlock counts padded output as three bytes too.
    if (t.size() != 4 || t.find('=') != std::string::npos ||
        EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(t.data()), 4) != 3)
      return bad;
    std::copy(decoded, decoded + 3, out.begin());
    return {};
  }
  if (!m->is_array() || m->size() != 3) return bad;
  for (size_t i = 0; i < 3; ++i) {
    const Json& v = (*m)[i];
    // The range is tested on the wide type, before narrowing: 256 as a uint8_t would turn into 0.
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 255) return bad;
    out[i] = static_cast<uint8_t>(v.get<long long>());
  }
  return {};
}

Result<WireguardPeerSettings> parsePeer(const Json& p) {
  WireguardPeerSettings peer;
  if (!p.is_object()) return Error{"must be an object"};
  if (auto s = keyMember(p, "publicKey", true, peer.publicKey); !s) return s.error();
  if (auto s = keyMember(p, "preSharedKey", false, peer.presharedKey); !s) return s.error();
  auto endpoint = textMember(p, "endpoint", true);
  if (!endpoint) return endpoint.error();
  if (auto s = parseEndpointText(*endpoint, peer); !s) return s.error();
  auto keepAlive = integerMember(p, "keepAlive", 0, 65535, 0);
  if (!keepAlive) return keepAlive.error();
  peer.keepAlive = static_cast<uint16_t>(*keepAlive);
  auto allowed = networkListMember(p, "allowedIPs");
  if (!allowed) return allowed.error();
  peer.allowedIps = std::move(*allowed);
  // Without the member the peer covers all IPv4 and IPv6 destinations; a list that is present is
  // kept as parsed.
  if (!member(p, "allowedIPs")) peer.allowedIps = {*IpNetwork::parse("0.0.0.0/0"), *IpNetwork::parse("::/0")};
  return peer;
}

}  // namespace

Result<std::shared_ptr<const ProtocolSettings>> parseWireguardSettings(const Json& outbound) {
  auto settings = objectMember(outbound, "settings");
  if (!settings) return settings.error();
  auto out = std::make_shared<WireguardSettings>();
  auto fail = [](const Error& e) { return within("settings", e); };
  if (auto s = keyMember(*settings, "secretKey", true, out->secretKey); !s) return fail(s.error());

  auto addresses = networkListMember(*settings, "address");
  if (!addresses) return fail(addresses.error());
  if (addresses->empty()) return fail(Error{"address: missing"});
  out->addresses = std::move(*addresses);

  const Json* peers = member(*settings, "peers");
  if (!peers || !peers->is_array() || peers->empty()) return fail(Error{"peers: must be a list of at least one peer"});
  for (size_t i = 0; i < peers->size(); ++i) {
    auto peer = parsePeer((*peers)[i]);
    // Peers are counted from 1 in messages, so the entry at index 0 is reported as peer 1.
    if (!peer) return fail(within(format("peers %d", i + 1), peer.error()));
    out->peers.push_back(std::move(*peer));
  }

  // The upper limit is 65535 - 80 = 65455, so the packet path's casts of the MTU to uint16_t lose
  // nothing.
  auto mtu = integerMember(*settings, "mtu", 1280, 65535 - 80, 1420);
  if (!mtu) return fail(mtu.error());
  out->mtu = *mtu;
  if (auto s = reservedMember(*settings, out->reserved); !s) return fail(s.error());
  auto strategy = choiceMember(*settings, "domainStrategy",
                               {"AsIs", "UseIP", "UseIPv4", "UseIPv6", "ForceIP", "ForceIPv4", "ForceIPv6",
                                "ForceIPv4v6", "ForceIPv6v4"},
                               "AsIs");
  if (!strategy) return fail(strategy.error());
  // The other strategies, ForceIPv4v6 and ForceIPv6v4 among them, leave families at its default.
  if (*strategy == "UseIPv4" || *strategy == "ForceIPv4") out->families = Families::V4;
  if (*strategy == "UseIPv6" || *strategy == "ForceIPv6") out->families = Families::V6;
  // User space is the only mode there is; either value is accepted.
  if (auto flag = flagMember(*settings, "noKernelTun", true); !flag) return fail(flag.error());
  return std::shared_ptr<const ProtocolSettings>(out);
}

}  // namespace tvpn::proxy
