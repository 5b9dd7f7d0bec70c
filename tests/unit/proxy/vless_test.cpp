// VLESS: the settings it accepts and refuses, the request's bytes, the
// response header's parse, and the length-prefixed datagrams of its UDP.
#include <gtest/gtest.h>

#include "proxy/config/config.h"
#include "proxy/engine.h"
#include "proxy/outbound/destination_udp.h"
#include "proxy/outbound/vless_flow.h"
#include "proxy/outbound/vless_header.h"
#include "proxy/outbound/vnext.h"

namespace tvpn::proxy {
namespace {

std::string route(const std::string& user, const std::string& extra = "") {
  return R"({"outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"10.0.0.1","port":443,"users":[)" +
         user + "]}]}" + extra + "}]}";
}

TEST(Vless, AcceptsTheBackendsForm) {
  EXPECT_TRUE(load(route(R"({"id":"B831381D-6324-4d53-ad4f-8cda48b30811","encryption":"none","flow":""})")));
  EXPECT_TRUE(load(route(R"({"id":"b831381d63244d53ad4f8cda48b30811"})")));
}

TEST(Vless, RefusesWhatItCannotSpeakNamingTheSetting) {
  struct Case {
    const char* name;
    std::string document;
    std::string error;
  } cases[] = {
      {"vision outside reality", route(R"({"id":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision"})"),
       R"(outbound 1 (tag "proxy"): settings: vnext 1: users 1: flow: "xtls-rprx-vision" needs "security" "reality")"},
      {"vision udp443 over tls",
       route(R"({"id":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision-udp443"})",
             R"(,"streamSettings":{"security":"tls"})"),
       R"(outbound 1 (tag "proxy"): settings: vnext 1: users 1: flow: "xtls-rprx-vision" needs "security" "reality")"},
      {"another flow", route(R"({"id":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-direct"})"),
       R"(outbound 1 (tag "proxy"): settings: vnext 1: users 1: flow: "xtls-rprx-direct" is not supported)"},
      {"encryption", route(R"({"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"aes"})"),
       R"(outbound 1 (tag "proxy"): settings: vnext 1: users 1: encryption: "aes" is not supported)"},
      {"not a uuid", route(R"({"id":"b831381d-6324-4d53-ad4f-8cda48b3081"})"),
       R"(outbound 1 (tag "proxy"): settings: vnext 1: users 1: id: must be a UUID)"},
      {"misplaced dash", route(R"({"id":"b831381d6-324-4d53-ad4f-8cda48b30811"})"),
       R"(outbound 1 (tag "proxy"): settings: vnext 1: users 1: id: must be a UUID)"},
      {"no users", route(""), R"(outbound 1 (tag "proxy"): settings: vnext 1: users: must be a list of at least one user)"},
      {"transport", route(R"({"id":"b831381d-6324-4d53-ad4f-8cda48b30811"})", R"(,"streamSettings":{"network":"kcp"})"),
       R"(outbound 1 (tag "proxy"): streamSettings: network: "kcp" is not supported)"},
  };
  for (const auto& c : cases) {
    auto r = load(c.document);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

TEST(Vless, RequestCarriesIdCommandAndDestination) {
  auto id = parseUuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  ASSERT_TRUE(id);
  Destination name;
  name.domain = "check.test";
  name.port = 443;
  std::string expected = std::string("\x00", 1) +                                      // version
                         "\xb8\x31\x38\x1d\x63\x24\x4d\x53\xad\x4f\x8c\xda\x48\xb3\x08\x11"  // id
                         + std::string("\x00", 1)                                       // no addons
                         + "\x01"                                                        // TCP
                         "\x01\xbb"                                                      // port 443
                         "\x02\x0a" "check.test";                                        // a name of 10 bytes
  EXPECT_EQ(vlessRequest(*id, kVlessTcp, name), expected);
  Destination v6;
  v6.ip = IpAddress::parse("fd51::1");
  v6.port = 53;
  std::string udp = vlessRequest(*id, kVlessUdp, v6);
  EXPECT_EQ(udp.substr(18), std::string("\x02\x00\x35\x03", 4) + std::string(v6.ip->bytes.begin(), v6.ip->bytes.end()));
}

TEST(Vless, FlowTravelsInTheAddons) {
  auto id = parseUuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  ASSERT_TRUE(id);
  Destination to;
  to.ip = IpAddress::parse("10.1.2.3");
  to.port = 443;
  std::string request = vlessRequest(*id, kVlessTcp, to, "xtls-rprx-vision");
  std::string expected = std::string("\x12", 1)  // addons: 18 bytes
                         + "\x0a\x10"            // field 1 (flow), 16 bytes
                         + "xtls-rprx-vision" + "\x01"    // TCP
                         + std::string("\x01\xbb\x01\x0a\x01\x02\x03", 7);
  EXPECT_EQ(request.substr(17), expected);
}

TEST(Vless, VisionBlocksQuicUnlessTheFlowSaysUdp443) {
  struct Case {
    const char* flow;
    VlessFlow parsed;
    bool udp443, udp53;
  } cases[] = {
      {"", VlessFlow::None, true, true},
      {"xtls-rprx-vision", VlessFlow::Vision, false, true},
      {"xtls-rprx-vision-udp443", VlessFlow::VisionUdp443, true, true},
  };
  for (const auto& c : cases) {
    auto flow = parseVlessFlow(Json{{"flow", c.flow}});
    ASSERT_TRUE(flow) << c.flow;
    EXPECT_EQ(*flow, c.parsed) << c.flow;
    EXPECT_EQ(vlessFlowCarriesUdpTo(*flow, 443), c.udp443) << c.flow;
    EXPECT_EQ(vlessFlowCarriesUdpTo(*flow, 53), c.udp53) << c.flow;
    EXPECT_EQ(vlessFlowOnWire(*flow), std::string(c.flow).substr(0, 16)) << c.flow;
  }
}

TEST(Vless, ResponseHeaderIsReadNoFurtherThanItReaches) {
  struct Case {
    std::vector<uint8_t> got;
    int needs;
  } cases[] = {
      {{}, 2}, {{0}, 1}, {{0, 0}, 0}, {{0, 3}, 3}, {{0, 3, 9}, 2}, {{0, 3, 9, 9, 9}, 0},
      {{1}, -1},     // another version
      {{0, 0, 7}, -1},  // more than the header
  };
  for (const auto& c : cases) EXPECT_EQ(vlessResponseNeeds(c.got), c.needs) << c.got.size();
}

TEST(Vless, DatagramsAreTakenWholeAndInOrder) {
  std::string in("\x00\x03" "abc" "\x00\x00" "\x00\x05" "de", 11);
  std::vector<std::string> got;
  takeLengthFrames(in, [&](std::span<const uint8_t> d) { got.emplace_back(d.begin(), d.end()); });
  EXPECT_EQ(got, (std::vector<std::string>{"abc", ""}));
  EXPECT_EQ(in, std::string("\x00\x05" "de", 4));  // the partial one waits
  in += "fgh";
  takeLengthFrames(in, [&](std::span<const uint8_t> d) { got.emplace_back(d.begin(), d.end()); });
  EXPECT_EQ(got.back(), "defgh");
  EXPECT_TRUE(in.empty());
}

}  // namespace
}  // namespace tvpn::proxy
