/*
 * Writes a packed ARGB value as CSS text, in a notation chosen by its alpha.
 */
#include "app/ui/palette.h"

#include <cstdio>

namespace tvpn::ui {

std::string Colour::css() const {
  char buf[48];
  unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  // Alpha 0x8A is printed as 0.541.
  if (a() >= 1)
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
  else
    std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", r, g, b, a());
  return buf;
}

}  // namespace tvpn::ui
