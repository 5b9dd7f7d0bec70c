#pragma once
#include "proxy/tls13/shapes/browser_shape.h"
#include "proxy/tls13/shapes/dice.h"

namespace tvpn::proxy::tls13::shapes {

// A hello of no browser in particular that still reads as a modern one:
// TLS 1.3 suites first, then a subset of the usual TLS 1.2 ones; X25519
// shared; the usual signature schemes in some order; the extensions every
// browser sends plus some of the optional ones, in an order of its own;
// GREASE, per-connection permutation and padding each on or off.
BrowserHello randomizedHello(Dice& dice);

}  // namespace tvpn::proxy::tls13::shapes
