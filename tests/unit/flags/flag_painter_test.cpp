// Flags painted on image surfaces and checked pixel by pixel: stripe colours
// at their centres, crosses, the stars by blob count, the tiles' corners.
#include "app/flags/flag_painter.h"

#include <gtest/gtest.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <pangomm/init.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tvpn::flags {
namespace {

// The code tile lays its text out through pangomm, which the app's GTK start-up initialises.
const bool kPangoReady = (Pango::init(), true);

constexpr int kScale = 8;  // painted 8x so that the small stars are whole blobs

struct Pixel {
  int r, g, b, a;
};

using Surface = Cairo::RefPtr<Cairo::ImageSurface>;

Pixel at(const Surface& s, int x, int y) {
  const unsigned char* p = s->get_data() + y * s->get_stride() + x * 4;  // B G R A, premultiplied
  return {p[2], p[1], p[0], p[3]};
}

// The pixel at a point of the 30 x 20 design grid.
Pixel sample(const Surface& s, double x, double y) { return at(s, int(x * kScale), int(y * kScale)); }

bool is(Pixel p, std::uint32_t rgb) {
  auto near = [](int v, int want) { return std::abs(v - want) <= 6; };
  return p.a == 255 && near(p.r, (rgb >> 16) & 0xFF) && near(p.g, (rgb >> 8) & 0xFF) && near(p.b, rgb & 0xFF);
}

std::string show(Pixel p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X/%02X", p.r, p.g, p.b, p.a);
  return buf;
}

Surface painted(const std::string& code) {
  auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 30 * kScale, 20 * kScale);
  auto cr = Cairo::Context::create(s);
  cr->scale(kScale, kScale);
  FlagPainter(code).paint(cr, 30, 20);
  s->flush();
  return s;
}

// A tile painted at 1x with a margin of 2 px, so its rim shows.
Surface tile(const std::string& code) {
  auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 34, 24);
  auto cr = Cairo::Context::create(s);
  cr->translate(2, 2);
  paintFlagTile(cr, code);
  s->flush();
  return s;
}

struct Probe {
  double x, y;
  std::uint32_t rgb;
};

TEST(FlagPainter, ColoursAtStripeCentresAndCrosses) {
  constexpr std::uint32_t W = 0xFFFFFF;
  struct Case {
    const char* code;
    std::vector<Probe> probes;
  } cases[] = {
      {"NL", {{15, 3.3, 0xAE1C28}, {15, 10, W}, {15, 16.7, 0x21468B}, {1, 6.4, 0xAE1C28}}},
      {"DE", {{15, 3.3, 0x000000}, {15, 10, 0xDD0000}, {15, 16.7, 0xFFCE00}}},
      {"FR", {{5, 10, 0x0055A4}, {15, 10, W}, {25, 10, 0xEF4135}, {9.8, 1, 0x0055A4}}},
      {"PL", {{15, 5, W}, {15, 15, 0xDC143C}}},
      {"FI", {{4, 3, W}, {25, 17, W}, {10.75, 3, 0x002F6C}, {25, 10, 0x002F6C}, {10.75, 10, 0x002F6C}}},
      {"SE", {{4, 3, 0x006AA7}, {25, 17, 0x006AA7}, {10.75, 17, 0xFECC00}, {2, 10, 0xFECC00}}},
      // The Swiss cross is square: arms 12 long and 4 thick, measured from the height.
      {"CH", {{3, 3, 0xDA291C}, {15, 10, W}, {15, 4.5, W}, {9.5, 10, W}, {20.5, 10, W}, {8.5, 10, 0xDA291C},
              {15, 3.5, 0xDA291C}, {12, 7, 0xDA291C}}},
      {"US", {{20, 0.77, 0xB22234}, {20, 2.3, W}, {20, 19.2, 0xB22234}, {0.4, 0.4, 0x3C3B6E}, {12.5, 12, W}}},
      {"CA", {{3, 10, 0xD52B1E}, {27, 10, 0xD52B1E}, {15, 10, 0xD52B1E}, {15, 1.5, W}, {15, 15, 0xD52B1E},
              {13, 15, W}, {9, 3, W}}},
      {"GB", {{15, 10, 0xC8102E}, {15, 1, 0xC8102E}, {1, 10, 0xC8102E}, {12.3, 1, W}, {10, 2, 0x012169},
              {5, 3.33, 0xC8102E}, {4.22, 4.5, W}, {22, 18.5, 0x012169}}},
  };
  for (const auto& c : cases) {
    auto s = painted(c.code);
    for (const auto& p : c.probes) {
      Pixel got = sample(s, p.x, p.y);
      EXPECT_TRUE(is(got, p.rgb)) << c.code << " at " << p.x << "," << p.y << ": " << show(got);
    }
  }
}

// Connected regions of white pixels inside the canton (4-neighbourhood).
std::vector<int> whiteBlobRows(const Surface& s, int cw, int ch) {
  std::vector<char> seen(std::size_t(cw) * ch, 0);
  std::vector<int> rows;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      if (seen[y * cw + x] || at(s, x, y).r < 200 || at(s, x, y).b < 200) continue;
      std::vector<std::pair<int, int>> stack{{x, y}};
      seen[y * cw + x] = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
        for (auto [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= cw || ny >= ch || seen[ny * cw + nx]) continue;
          if (at(s, nx, ny).r < 200 || at(s, nx, ny).b < 200) continue;
          seen[ny * cw + nx] = 1;
          stack.push_back({nx, ny});
        }
      }
      rows.push_back(y);  // the blob's top row, found first
    }
  }
  return rows;
}

TEST(FlagPainter, UsCantonHoldsFourteenStarsFourThreeFourThree) {
  auto s = painted("US");
  int cw = int(0.43 * 30 * kScale), ch = int(7 * 20.0 / 13 * kScale);
  std::vector<int> tops = whiteBlobRows(s, cw, ch);
  ASSERT_EQ(tops.size(), 14u);
  int perRow[4] = {};
  for (int top : tops) {
    double row = (double(top) / ch - 0.16) / 0.23;  // star tops sit just above their row's centre
    perRow[std::clamp(int(std::lround(row)), 0, 3)]++;
  }
  EXPECT_EQ(perRow[0], 4);
  EXPECT_EQ(perRow[1], 3);
  EXPECT_EQ(perRow[2], 4);
  EXPECT_EQ(perRow[3], 3);
}

TEST(FlagPainter, CodeIsMatchedInAnyCase) {
  auto upper = painted("DE");
  for (const char* code : {"de", "De"}) {
    auto other = painted(code);
    EXPECT_EQ(std::memcmp(upper->get_data(), other->get_data(), std::size_t(upper->get_stride()) * 20 * kScale), 0)
        << code;
  }
  EXPECT_EQ(FlagPainter("gb").code(), "GB");
}

TEST(FlagPainter, RepaintsOnlyWhenTheCodeChanges) {
  EXPECT_FALSE(FlagPainter("DE").shouldRepaint(FlagPainter("DE")));
  EXPECT_FALSE(FlagPainter("de").shouldRepaint(FlagPainter("DE")));
  EXPECT_TRUE(FlagPainter("FR").shouldRepaint(FlagPainter("DE")));
}

TEST(FlagPainter, OtherCodesPaintNothing) {
  for (const char* code : {"AT", "", "XX", "DEU"}) {
    auto s = painted(code);
    EXPECT_EQ(sample(s, 15, 10).a, 0) << code;
    EXPECT_FALSE(hasDrawnFlag(FlagPainter(code).code())) << code;
  }
}

// Dark pixels near the tile's centre: the code written on the gold.
int inkPixels(const Surface& s) {
  int n = 0;
  for (int y = 6; y < 18; ++y)
    for (int x = 6; x < 28; ++x)
      if (Pixel p = at(s, x, y); p.a == 255 && p.r < 80 && p.g < 80) ++n;
  return n;
}

TEST(FlagTile, GoldTileCarriesTheCodeInUpperCase) {
  auto at_ = tile("at");
  EXPECT_TRUE(is(at(at_, 4, 4), 0xD8B400));
  EXPECT_TRUE(is(at(at_, 29, 19), 0xD8B400));
  EXPECT_GT(inkPixels(at_), 10);
  auto upper = tile("AT");
  EXPECT_EQ(std::memcmp(at_->get_data(), upper->get_data(), std::size_t(at_->get_stride()) * 24), 0);
  // An empty code is a plain gold tile.
  auto plain = tile("");
  EXPECT_EQ(inkPixels(plain), 0);
  EXPECT_TRUE(is(at(plain, 17, 12), 0xD8B400));
}

TEST(FlagTile, RoundedCornersAndARimOfThirtyFivePercentBlack) {
  auto s = tile("FR");
  // The flag fills the tile (offset 2,2) up to its rounded corners.
  EXPECT_TRUE(is(at(s, 3, 12), 0x0055A4));
  EXPECT_TRUE(is(at(s, 30, 12), 0xEF4135));
  // The rim: one pixel outside each edge, 0x59 black.
  for (auto [x, y] : {std::pair{1, 12}, {32, 12}, {17, 1}, {17, 22}}) {
    Pixel p = at(s, x, y);
    EXPECT_NEAR(p.a, 0x59, 3) << x << "," << y;
    EXPECT_LE(p.r + p.g + p.b, 6) << x << "," << y;
  }
  // The very corner is cut by the radius: neither flag colour nor opaque.
  EXPECT_LT(at(s, 2, 2).a, 255);
  EXPECT_EQ(at(s, 0, 0).a, 0);
}

TEST(FastestTile, SurfaceWithBorderAndGoldBolt) {
  auto s = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 30, 20);
  auto cr = Cairo::Context::create(s);
  paintFastestTile(cr);
  s->flush();
  EXPECT_TRUE(is(at(s, 3, 10), 0x1F2F1A));
  EXPECT_TRUE(is(at(s, 15, 0), 0x2F4527));
  EXPECT_TRUE(is(at(s, 0, 10), 0x2F4527));
  int gold = 0;
  for (int y = 2; y < 18; ++y)
    for (int x = 7; x < 23; ++x) gold += is(at(s, x, y), 0xD8B400);
  EXPECT_GT(gold, 12);
}

}  // namespace
}  // namespace tvpn::flags
