#include "service/net/net.h"

namespace tvpn {
void netStop(const NetPaths&) {}
void netRecover(const NetPaths&) {}
}  // namespace tvpn
