// Vision: the padded blocks both ways, and the filter's decisions on
// crafted record sequences of the tunnelled connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/outbound/vless_vision.h"
#include "proxy/outbound/vless_vision_filter.h"

namespace tvpn::proxy::vision {
namespace {

const UserId kId = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53, 0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Collect : Unpadder::Sink {
  std::string content;
  std::vector<Command> finals;
  void onContent(std::span<const uint8_t> b) override { content.append(b.begin(), b.end()); }
  void onFinal(Command c) override { finals.push_back(c); }
};

TEST(Vision, BlocksCarryTheIdOnceAndUnpadInAnyCut) {
  Padder padder(kId);
  std::string wire;
  padder.append(wire, bytes(""), Command::Continue, true);  // what the request carries
  padder.append(wire, bytes("hello"), Command::Continue, true);
  padder.append(wire, bytes("world"), Command::End, false);
  wire += "plain after";
  EXPECT_EQ(wire.compare(0, 16, std::string(kId.begin(), kId.end())), 0);
  EXPECT_EQ(wire.find(std::string(kId.begin(), kId.end()), 16), std::string::npos);
  for (size_t piece : {size_t{1}, size_t{7}, wire.size()}) {
    Unpadder unpadder(kId);
    Collect c;
    for (size_t at = 0; at < wire.size(); at += piece) ASSERT_TRUE(unpadder.feed(bytes(wire.substr(at, piece)), c));
    EXPECT_EQ(c.content, "helloworldplain after") << piece;
    EXPECT_EQ(c.finals, std::vector<Command>{Command::End}) << piece;
  }
}

TEST(Vision, ReaderThatHeedsWantsStopsAtTheDirectBlocksEnd) {
  Padder padder(kId);
  std::string wire;
  padder.append(wire, bytes("abc"), Command::Continue, true);
  padder.append(wire, bytes(std::string("\x17\x03\x03\x00\x01x", 6)), Command::Direct, false);
  size_t blocks = wire.size();
  wire += "raw records";
  Unpadder unpadder(kId);
  Collect c;
  size_t at = 0;
  while (!unpadder.done()) {
    size_t n = std::min(unpadder.wants(), wire.size() - at);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(unpadder.feed(bytes(wire.substr(at, n)), c));
    at += n;
  }
  EXPECT_EQ(at, blocks);
  EXPECT_EQ(c.content, std::string("abc\x17\x03\x03\x00\x01x", 9));
  EXPECT_EQ(c.finals, std::vector<Command>{Command::Direct});
}

TEST(Vision, PaddingHidesHandshakeSizesAndNeverOverfillsABlock) {
  struct Case {
    size_t content;
    bool longPadding;
    uint32_t random;
    size_t padding;
  } cases[] = {
      {100, true, 0, 800},  {100, true, 499, 1299}, {100, true, 500, 800},  // 900 and up, spread by 500
      {1000, true, 300, 44},                                                  // long content: a little
      {100, false, 300, 44},                                                  // application data: a little
      {8000, true, 255, 171},                                                 // capped by the block
      {kContentMax, false, 7, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paddingLength(c.content, c.longPadding, c.random), c.padding) << c.content << " " << c.random;
}

TEST(Vision, UnpaddingRefusesWhatIsNotOurs) {
  struct Case {
    const char* name;
    std::string wire;
    std::string error;
  } cases[] = {
      {"another id", std::string(16, 'x') + std::string("\x00\x00\x00\x00\x00", 5),
       "vision: the padding does not start with our id"},
      {"unknown command", std::string(kId.begin(), kId.end()) + std::string("\x03\x00\x00\x00\x00", 5),
       "vision: unknown command 3"},
  };
  for (const auto& c : cases) {
    Unpadder unpadder(kId);
    Collect sink;
    auto s = unpadder.feed(bytes(c.wire), sink);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message, c.error) << c.name;
  }
}

// Records as the inner TLS writes them.
std::string record(uint8_t type, size_t len) {
  std::string r{static_cast<char>(type), '\x03', '\x03', static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
  return r + std::string(len, '\x2a');
}
std::string applicationData(size_t len) { return record(0x17, len); }

std::string clientHello() {
  std::string body = std::string("\x01\x00\x00\x30\x03\x03", 6) + std::string(0x30 - 2, '\x11');
  return std::string("\x16\x03\x01\x00", 4) + static_cast<char>(body.size()) + body;
}

// A ServerHello: legacy_version, random, session id of 32, cipher, compression, then extensions.
std::string serverHello(const std::string& extensions) {
  std::string body = std::string("\x03\x03", 2) + std::string(32, '\x22') + '\x20' + std::string(32, '\x33') +
                     std::string("\x13\x01\x00", 3) + static_cast<char>(extensions.size() >> 8) +
                     static_cast<char>(extensions.size() & 0xFF) + extensions;
  std::string message = std::string("\x02\x00", 2) + static_cast<char>(body.size() >> 8) +
                        static_cast<char>(body.size() & 0xFF) + body;
  return std::string("\x16\x03\x03", 3) + static_cast<char>(message.size() >> 8) +
         static_cast<char>(message.size() & 0xFF) + message;
}
const std::string kKeyShare = std::string("\x00\x33\x00\x24\x00\x1d\x00\x20", 8) + std::string(32, '\x44');
const std::string kTls13 = std::string("\x00\x2b\x00\x02\x03\x04", 6);
std::string serverHello13() { return serverHello(kKeyShare + kTls13); }

TEST(Vision, FilterDecidesFromTheFirstRecords) {
  using enum Command;
  constexpr auto Up = Direction::Up, Down = Direction::Down;
  struct Step {
    Direction d;
    std::string bytes;
    bool mayGoDirect;
    Command command;
    size_t take;  // SIZE_MAX: all of it
    bool longPadding;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Inner inner;
  };
  std::string ccs = record(0x14, 1);
  std::string flight = serverHello13() + ccs + applicationData(900);
  std::vector<Case> cases = {
      {"tls 1.3: the server goes direct at its first application data, the client waits",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, flight, true, Continue, SIZE_MAX, true},
        {Up, ccs + applicationData(53), false, Continue, SIZE_MAX, true},
        {Up, applicationData(80), false, Continue, SIZE_MAX, false},
        {Down, applicationData(200) + applicationData(30), true, Direct, SIZE_MAX, false}},
       Inner::Tls13},
      {"tls 1.3: direct takes the whole records, the cut one goes after",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, flight, true, Continue, SIZE_MAX, true},
        {Down, applicationData(100) + applicationData(500).substr(0, 60), true, Direct, 105, false}},
       Inner::Tls13},
      {"tls 1.3: a first record not yet whole stays padded",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, flight, true, Continue, SIZE_MAX, true},
        {Down, applicationData(100).substr(0, 50), true, Continue, SIZE_MAX, false}},
       Inner::Tls13},
      {"tls 1.3: a ServerHello cut into pieces",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, flight.substr(0, 4), true, Continue, SIZE_MAX, true},
        {Down, flight.substr(4, 40), true, Continue, SIZE_MAX, true},
        {Down, flight.substr(44), true, Continue, SIZE_MAX, true},
        {Down, applicationData(10), true, Direct, SIZE_MAX, false}},
       Inner::Tls13},
      {"tls 1.2: padded until application data, which ends the padding",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, serverHello(kKeyShare) + record(0x16, 2000), true, Continue, SIZE_MAX, true},
        {Up, record(0x16, 70) + ccs + record(0x16, 40), true, Continue, SIZE_MAX, true},
        {Up, applicationData(300), true, End, SIZE_MAX, false}},
       Inner::OtherTls},
      {"an extension list that runs past its end is not tls 1.3",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, serverHello(std::string("\x00\x2b\x00\x09\x03\x04", 6)), true, Continue, SIZE_MAX, true},
        {Down, applicationData(10), true, End, SIZE_MAX, false}},
       Inner::OtherTls},
      {"a ServerHello too long to keep is not stepped out of",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, serverHello(std::string(5000, '\0') + kTls13), true, Continue, SIZE_MAX, true},
        {Down, applicationData(10), true, End, SIZE_MAX, false}},
       Inner::OtherTls},
      {"an alert for an answer",
       {{Up, clientHello(), true, Continue, SIZE_MAX, true},
        {Down, record(0x15, 2), true, Continue, SIZE_MAX, true}},
       Inner::OtherTls},
      {"not tls: plain http ends at once",
       {{Up, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, End, SIZE_MAX, false},
        {Down, "HTTP/1.1 204 No Content\r\n\r\n", true, End, SIZE_MAX, false}},
       Inner::NotTls},
      {"not tls: the server speaks first",
       {{Down, "SSH-2.0-x\r\n", true, End, SIZE_MAX, false}, {Up, clientHello(), true, End, SIZE_MAX, false}},
       Inner::NotTls},
  };
  // A hello that never gets an answer: kFilterWrites padded writes, then end.
  Case silent{"no answer: padding ends after the filter's writes", {}, Inner::ClientHello};
  for (int i = 0; i < TrafficFilter::kFilterWrites; ++i) silent.steps.push_back({Up, i == 0 ? clientHello() : "x", true, Continue, SIZE_MAX, true});
  silent.steps.push_back({Up, "x", true, End, SIZE_MAX, false});
  cases.push_back(silent);

  for (const auto& c : cases) {
    TrafficFilter filter;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      auto got = filter.decide(s.d, bytes(s.bytes), s.mayGoDirect);
      EXPECT_EQ(got.command, s.command) << c.name << ", step " << i + 1;
      EXPECT_EQ(got.take, s.take == SIZE_MAX ? s.bytes.size() : s.take) << c.name << ", step " << i + 1;
      EXPECT_EQ(got.longPadding, s.longPadding) << c.name << ", step " << i + 1;
    }
    EXPECT_EQ(filter.inner(), c.inner) << c.name;
  }
}

}  // namespace
}  // namespace tvpn::proxy::vision

namespace tvpn::proxy::vision {
namespace {

TEST(Vision, RecordCursorFindsWhereRecordsEndInAnyCut) {
  std::string two = applicationData(10) + record(0x14, 0) + applicationData(3);  // ends at 15, 20, 28
  struct Case {
    size_t fed;          // bytes already sent
    size_t until;        // of the rest, up to the next record's end
    bool atBoundary;
  } cases[] = {
      {0, 15, true}, {1, 14, false}, {5, 10, false}, {14, 1, false}, {15, 5, true}, {17, 3, false}, {20, 8, true},
      {28, 0, true},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4}, size_t{100}}) {
      RecordCursor cursor;
      for (size_t at = 0; at < c.fed; at += piece) cursor.advance(bytes(two.substr(at, std::min(piece, c.fed - at))));
      EXPECT_EQ(cursor.atBoundary(), c.atBoundary) << c.fed << " in pieces of " << piece;
      EXPECT_EQ(cursor.untilBoundary(bytes(two.substr(c.fed))), c.until) << c.fed << " in pieces of " << piece;
    }
  }
  RecordCursor cursor;
  EXPECT_EQ(cursor.untilBoundary(bytes(two.substr(0, 9))), 9u);  // the record does not end within them
}

}  // namespace
}  // namespace tvpn::proxy::vision
