// The test-support ClientHello reader on arbitrary bytes (test servers read
// hellos from sockets with it): never a crash, and what it reads is where it
// says it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/support/client_hello.h"

using namespace tvpn::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto length = clientHelloRecordsLength(bytes);
  auto hello = readClientHello(bytes);
  if (hello.ok() != (length.ok() && *length > 0 && readClientHelloMessage(hello.ok() ? hello->message : "").ok()))
    abort();
  if (hello) {
    size_t carried = 0;
    for (size_t s : hello->recordSizes) carried += s;
    if (carried < hello->message.size()) abort();
    if (hello->message.compare(hello->sessionIdOffset, hello->sessionId.size(), hello->sessionId) != 0) abort();
  }
  return 0;
}
