/*
 * Defines the version string once for all files that include it.
 */
#pragma once

namespace tvpn {
inline constexpr const char* kVersion = "1.0.0";
}
