/*
 * Draws the cut outline and answers hit tests from the same two constants, so both agree.
 */
#include "app/ui/corner_clip.h"

#include <algorithm>

namespace tvpn::ui {

void cornerClipPath(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  cr->move_to(0, 0);
  cr->line_to(w, 0);
  cr->line_to(w, kCutStart * h);
  cr->line_to(w - kCutWidth, h);
  cr->line_to(0, h);
  cr->close_path();
}

double cornerClipRight(double y, double w, double h) {
  double top = kCutStart * h;
  if (y <= top) return w;
  // With w 200 and h 50, top is 37: y 50 gives 178.
  return w - kCutWidth * std::min(1.0, (y - top) / (h - top));
}

bool insideCornerClip(double x, double y, double w, double h) {
  return x >= 0 && y >= 0 && y <= h && x <= cornerClipRight(y, w, h);
}

}  // namespace tvpn::ui
