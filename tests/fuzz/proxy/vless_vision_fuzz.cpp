// What a Vision server sends after the VLESS response header: padded
// blocks, then bytes as they are (feed_in_two.h). The unpadded bytes also
// go through the traffic filter as the server's side of the connection,
// after a client hello, so a crafted ServerHello reaches its parser.
#include <span>
#include <string>

#include "feed_in_two.h"
#include "proxy/outbound/vless_vision.h"
#include "proxy/outbound/vless_vision_filter.h"

namespace {

using namespace tvpn::proxy::vision;

// The first block must carry this id; the fuzzer finds it in the corpus
// or from the comparison.
constexpr tvpn::proxy::UserId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Collect : Unpadder::Sink {
  std::string out;
  void onContent(std::span<const uint8_t> b) override { out.append(b.begin(), b.end()); }
  void onFinal(Command c) override { out += "<final " + std::to_string(static_cast<int>(c)) + ">"; }
};

struct Reader {
  Unpadder unpadder{kId};
  TrafficFilter filter;
  Reader() {
    const uint8_t hello[] = {0x16, 0x03, 0x01, 0x00, 0x10, 0x01};
    filter.observe(Direction::Up, hello);
  }
  tvpn::Status feed(std::span<const uint8_t> in, Collect& c) {
    size_t before = c.out.size();
    auto s = unpadder.feed(in, c);
    auto added = std::span(reinterpret_cast<const uint8_t*>(c.out.data()) + before, c.out.size() - before);
    filter.decide(Direction::Down, added, true);
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkFedInTwo<Reader, Collect>(data, size);
  return 0;
}
