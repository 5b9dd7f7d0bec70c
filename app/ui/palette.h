#pragma once
// The app's one dark palette. Screens name colours by role, never by value.
#include <cstdint>
#include <string>

namespace tvpn::ui {

// A colour from a 32-bit ARGB value (alpha first), as the drawing rules give them.
struct Colour {
  std::uint32_t argb;

  constexpr double a() const { return ((argb >> 24) & 0xFF) / 255.0; }
  constexpr double r() const { return ((argb >> 16) & 0xFF) / 255.0; }
  constexpr double g() const { return ((argb >> 8) & 0xFF) / 255.0; }
  constexpr double b() const { return (argb & 0xFF) / 255.0; }
  constexpr Colour withAlpha(std::uint8_t alpha) const {
    return {(argb & 0x00FFFFFFu) | (std::uint32_t(alpha) << 24)};
  }
  constexpr bool operator==(const Colour&) const = default;

  // "#RRGGBB", or "rgba(r,g,b,a)" when not opaque: for the CSS theme.
  std::string css() const;
};

namespace palette {
inline constexpr Colour background{0xFF182514};
inline constexpr Colour protectedBackground{0xFF132A14};
inline constexpr Colour surface{0xFF1F2F1A};
inline constexpr Colour protectedSurface{0xFF183A1A};
inline constexpr Colour line{0xFF2F4527};
inline constexpr Colour accent{0xFFD8B400};
inline constexpr Colour ink{0xFF0C1209};
inline constexpr Colour text{0xFFF2EFE3};
inline constexpr Colour softText{0xFFD9D5C6};
inline constexpr Colour muted{0xFF9FAB94};
inline constexpr Colour danger{0xFFE0533F};
inline constexpr Colour success{0xFF4ADE5A};
inline constexpr Colour switchOffThumb{0xFFCFD6C6};
inline constexpr Colour switchOffTrack{0xFF3A4A33};
inline constexpr Colour white{0xFFFFFFFF};
}  // namespace palette

}  // namespace tvpn::ui
