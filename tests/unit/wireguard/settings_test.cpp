// The "wireguard" outbound's settings: what is accepted, and errors that name
// the member without ever showing a key.
#include <gtest/gtest.h>

#include "proxy/outbound/wireguard_settings.h"

namespace tvpn::proxy {
namespace {

// The error test searches its messages for kSecret and kPsk but not for kPublic, since a public
// key need not be hidden.
const char* kSecret = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
const char* kPublic = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const char* kPsk = "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=";

// The settings text is pasted in unchanged, so it has to be a complete JSON object.
Json outbound(const std::string& settings) {
  return Json::parse(R"({"protocol":"wireguard","settings":)" + settings + "}");
}

// The extra text lands just before the closing brace, so it must begin with a comma, as in
// ,"keepAlive":-1.
std::string peer(const std::string& extra = "") {
  return std::string(R"({"publicKey":")") + kPublic + R"(","endpoint":"engage.example:51820")" + extra + "}";
}

// The peers text is the inside of the list, so several peers are joined with commas by the caller.
// The extra text follows the list and, as in peer(), needs a leading comma.
std::string settings(const std::string& peers, const std::string& extra = "") {
  return std::string(R"({"secretKey":")") + kSecret + R"(","address":["172.16.0.2/32","fd01::2/128"],"peers":[)" +
         peers + "]" + extra + "}";
}

TEST(WireguardSettings, AcceptsTheFullForm) {
  // The first peer sets the optional members and the second gives only the required ones, so one
  // parse covers both explicit values and defaults.
  auto parsed = parseWireguardSettings(outbound(settings(
      peer(std::string(R"(,"preSharedKey":")") + kPsk + R"(","keepAlive":25,"allowedIPs":["10.0.0.0/8"])") + "," +
          R"({"publicKey":")" + kPublic + R"(","endpoint":"[2001:db8::1]:2408"})",
      R"(,"mtu":1280,"reserved":[1,2,3],"domainStrategy":"ForceIPv4","noKernelTun":false)")));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // The first * takes the value out of the result, the second follows the pointer it holds. This
  // is valid only after the ok() check above.
  const auto& s = static_cast<const WireguardSettings&>(**parsed);
  EXPECT_EQ(s.addresses.size(), 2u);
  ASSERT_EQ(s.peers.size(), 2u);
  EXPECT_EQ(s.peers[0].host, "engage.example");
  EXPECT_EQ(s.peers[0].port, 51820);
  EXPECT_EQ(s.peers[0].keepAlive, 25);
  EXPECT_EQ(s.peers[0].allowedIps.size(), 1u);
  EXPECT_NE(s.peers[0].presharedKey, wireguard::Key{});
  // The brackets only separate the IPv6 address from the port, so they are not kept in the host.
  EXPECT_EQ(s.peers[1].host, "2001:db8::1");
  EXPECT_EQ(s.peers[1].allowedIps.size(), 2u);  // default: everything, both families
  EXPECT_EQ(s.peers[1].presharedKey, wireguard::Key{});
  EXPECT_EQ(s.mtu, 1280);
  EXPECT_EQ(s.reserved, (wireguard::Reserved{1, 2, 3}));
  EXPECT_EQ(s.families, Families::V4);

  // Here reserved is base64 text instead of a list and must give the same three bytes. The members
  // left out show the defaults for mtu and domainStrategy.
  auto defaults = parseWireguardSettings(outbound(settings(peer(), R"(,"reserved":"AQID")")));
  ASSERT_TRUE(defaults.ok()) << defaults.error().message;
  const auto& d = static_cast<const WireguardSettings&>(**defaults);
  EXPECT_EQ(d.mtu, 1420);
  EXPECT_EQ(d.reserved, (wireguard::Reserved{1, 2, 3}));
  EXPECT_EQ(d.families, Families::Both);
}

TEST(WireguardSettings, Errors) {
  // This is not a valid key, yet it is treated as a secret: a mistyped key can still reveal most
  // of the real one, so an error must not quote it.
  const std::string badKey = "not-a-key-but-secret-text";
  // Each row breaks one thing in otherwise valid settings and pins the whole message. Rows that
  // drop or replace a member settings() would supply are written out in full. Peers are counted
  // from 1 in the messages.
  struct Case {
    std::string settings;
    std::string error;
  } cases[] = {
      {R"({"address":["10.0.0.2/32"],"peers":[)" + peer() + "]}", "settings: secretKey: missing"},
      {R"({"secretKey":")" + badKey + R"(","address":["10.0.0.2/32"],"peers":[)" + peer() + "]}",
       "settings: secretKey: must be a base64 key of 32 bytes"},
      {std::string(R"({"secretKey":")") + kSecret + R"(","address":[],"peers":[)" + peer() + "]}",
       "settings: address: missing"},
      {std::string(R"({"secretKey":")") + kSecret + R"(","address":["10.0.0.300/32"],"peers":[)" + peer() + "]}",
       "settings: address: \"10.0.0.300/32\" is not an IP network"},
      {std::string(R"({"secretKey":")") + kSecret + R"(","address":["10.0.0.2/32"]})",
       "settings: peers: must be a list of at least one peer"},
      {settings(R"({"endpoint":"1.2.3.4:5"})"), "settings: peers 1: publicKey: missing"},
      {settings(R"({"publicKey":")" + badKey + R"(","endpoint":"1.2.3.4:5"})"),
       "settings: peers 1: publicKey: must be a base64 key of 32 bytes"},
      {settings(peer(R"(,"preSharedKey":")" + badKey + "\"")),
       "settings: peers 1: preSharedKey: must be a base64 key of 32 bytes"},
      {settings(std::string(R"({"publicKey":")") + kPublic + "\"}"), "settings: peers 1: endpoint: missing"},
      {settings(std::string(R"({"publicKey":")") + kPublic + R"(","endpoint":"2001:db8::1:51820"})"),
       "settings: peers 1: endpoint: \"2001:db8::1:51820\" is not host:port"},
      {settings(std::string(R"({"publicKey":")") + kPublic + R"(","endpoint":"host:0"})"),
       "settings: peers 1: endpoint: \"host:0\" is not host:port"},
      {settings(peer(R"(,"keepAlive":-1)")), "settings: peers 1: keepAlive: must be a whole number from 0 to 65535"},
      {settings(peer(), R"(,"mtu":100)"), "settings: mtu: must be a whole number from 1280 to 65455"},
      {settings(peer(), R"(,"reserved":[1,2])"), "settings: reserved: must be three numbers from 0 to 255"},
      {settings(peer(), R"(,"reserved":[1,2,256])"), "settings: reserved: must be three numbers from 0 to 255"},
      {settings(peer(), R"(,"domainStrategy":"Sometimes")"), "settings: domainStrategy: \"Sometimes\" is not supported"},
      {settings(peer(), R"(,"noKernelTun":"yes")"), "settings: noKernelTun: must be true or false"},
  };
  for (const Case& c : cases) {
    auto parsed = parseWireguardSettings(outbound(c.settings));
    // Stops the test before error() is read from a successful result.
    ASSERT_FALSE(parsed.ok()) << c.settings;
    EXPECT_EQ(parsed.error().message, c.error);
    // The search covers each secret in each row, so it would also catch a key that had slipped
    // into an expected message in the table.
    for (const std::string& secret : {badKey, std::string(kSecret), std::string(kPsk)})
      EXPECT_EQ(parsed.error().message.find(secret), std::string::npos) << parsed.error().message;
  }
}

}  // namespace
}  // namespace tvpn::proxy
