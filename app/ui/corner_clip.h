#pragma once
// The main button's outline: a rectangle whose bottom-right corner is cut off
// by a straight edge from 74% of the height on the right side to a fixed 22 px
// left of the corner on the bottom side.
#include <cairomm/context.h>

namespace tvpn::ui {

inline constexpr double kCutWidth = 22;
inline constexpr double kCutStart = 0.74;

// Adds the closed outline to the context's path.
void cornerClipPath(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);

// Whether the point lies on the outline or inside it.
bool insideCornerClip(double x, double y, double w, double h);

// How far the outline reaches to the right at height y (w above the cut).
double cornerClipRight(double y, double w, double h);

}  // namespace tvpn::ui
