// The main button's outline painted on an image surface: the cut triangle is
// empty, the ink border runs along the straight edges and stops at the slant.
#include <gtest/gtest.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cmath>
#include <cstdint>

#include "app/ui/corner_clip.h"
#include "app/ui/main_button.h"
#include "app/ui/palette.h"

namespace tvpn::ui {
namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel at(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  const unsigned char* p = s->get_data() + y * s->get_stride() + x * 4;  // B G R A, premultiplied
  return {p[2], p[1], p[0], p[3]};
}

bool is(Pixel p, Colour c) {
  auto near = [](int v, double want) { return std::abs(v - int(std::lround(want * 255))) <= 6; };
  return p.a == 255 && near(p.r, c.r()) && near(p.g, c.g()) && near(p.b, c.b());
}

Cairo::RefPtr<Cairo::ImageSurface> paintButton(int w, int h) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  paintCutFrame(cr, w, h, palette::accent);
  surface->flush();
  return surface;
}

TEST(CutCorner, OutlineIsCutTwentyTwoPixelsWideFromSeventyFourPercent) {
  for (int w : {300, 120, 60}) {
    SCOPED_TRACE(w);
    const int h = kMainButtonHeight;  // the cut starts at 0.74 * 54 = 39.96
    auto s = paintButton(w, h);
    EXPECT_TRUE(is(at(s, w / 2, h / 2), palette::accent));
    // The ink border on the straight edges.
    EXPECT_TRUE(is(at(s, 1, h / 2), palette::ink));
    EXPECT_TRUE(is(at(s, w / 2, 1), palette::ink));
    EXPECT_TRUE(is(at(s, w - 2, 38), palette::ink));     // right edge just above the cut
    EXPECT_TRUE(is(at(s, w - 24, h - 2), palette::ink));  // bottom edge just left of the cut
    // The triangle is empty: the corner and its neighbourhood.
    EXPECT_EQ(at(s, w - 1, h - 1).a, 0);
    EXPECT_EQ(at(s, w - 1, 42).a, 0);
    EXPECT_EQ(at(s, w - 19, h - 1).a, 0);
    // Along the slant there is fill but no border: a point 2.5 px inside it.
    double mx = w - 11, my = (0.74 * h + h) / 2, len = std::hypot(22.0, 0.26 * h);
    double nx = -0.26 * h / len, ny = -22.0 / len;  // inward normal
    EXPECT_TRUE(is(at(s, int(mx + 4 * nx), int(my + 4 * ny)), palette::accent));
    // Anti-aliased: the slant has partly covered pixels.
    int partial = 0;
    for (int y = 40; y < h; ++y)
      for (int x = w - 23; x < w; ++x)
        if (int a = at(s, x, y).a; a > 0 && a < 255) ++partial;
    EXPECT_GT(partial, 8);
  }
}

TEST(CutCorner, HitTestFollowsTheSlant) {
  const double w = 200, h = 54;
  struct Case {
    double x, y;
    bool inside;
  } cases[] = {
      {100, 27, true},  {199, 39, true},   {200, 39.96, true}, {199, 42, false}, {178, 54, true},
      {181, 54, false}, {188, 47, true},   {190, 47, false},   {0, 54, true},    {-1, 10, false},
      {201, 10, false}, {100, 55, false},
  };
  for (const auto& c : cases) EXPECT_EQ(insideCornerClip(c.x, c.y, w, h), c.inside) << c.x << "," << c.y;
}

}  // namespace
}  // namespace tvpn::ui
