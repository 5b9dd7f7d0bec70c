#pragma once
// "streamSettings" of outbounds that speak over plain TCP: absent, or
// network "tcp" with security "none". Anything else is a transport the
// engine does not implement, and load() refuses it.
#include "common/json.h"
#include "common/result.h"

namespace tvpn::proxy {

Status requirePlainTcp(const Json& outbound);
// For outbounds without a transport at all (blackhole): only an empty object.
Status requireNoTransport(const Json& outbound);

}  // namespace tvpn::proxy
