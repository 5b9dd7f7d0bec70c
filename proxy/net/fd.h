#pragma once
// The engine's owned descriptor: the same RAII type the service uses.
#include "common/unique_fd.h"

namespace tvpn::proxy {
using Fd = tvpn::UniqueFd;
}
