/*
 * Checks that an outbound's streamSettings ask for no more than its protocol can do, which is
 * either plain TCP or no transport at all.
 */
#include "proxy/outbound/stream_settings.h"

#include "common/format.h"
#include "proxy/config/fields.h"

namespace tvpn::proxy {

Status requirePlainTcp(const Json& outbound) {
  auto stream = objectMember(outbound, "streamSettings");
  if (!stream) return stream.error();
  auto network = choiceMember(*stream, "network", {"tcp", "raw"}, "tcp");
  if (!network) return within("streamSettings", network.error());
  // Both spellings of "no security" are let through, the empty string as well as none.
  auto security = choiceMember(*stream, "security", {"none", ""}, "none");
  if (!security) return within("streamSettings", security.error());
  return {};
}

Status requireNoTransport(const Json& outbound) {
  auto stream = objectMember(outbound, "streamSettings");
  if (!stream) return stream.error();
  if (!stream->empty()) return Error{"streamSettings: not supported by this protocol"};
  return {};
}

}  // namespace tvpn::proxy
