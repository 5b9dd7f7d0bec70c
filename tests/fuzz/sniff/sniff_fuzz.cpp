// The sniffers on arbitrary first bytes: never a crash, never a read past
// the end, and a found name is always a plausible host name.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "proxy/sniff/sniff.h"

using namespace tvpn::proxy::sniff;

namespace {
void check(const Sniffed& s) {
  if (s.status == Status::Found && (s.host.empty() || normalizeHost(s.host) != s.host)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(sniffHttp(text));
  check(sniffTls(text));
  // Two datagrams: the input split at its first byte's value.
  size_t cut = size ? data[0] % (size + 1) : 0;
  std::vector<std::vector<uint8_t>> datagrams = {{data, data + cut}, {data + cut, data + size}};
  check(sniffQuic(datagrams));
  return 0;
}
