#include "app/flags/flag_painter.h"


#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "app/ui/icons.h"
#include "app/ui/palette.h"
#include "app/ui/type.h"

namespace tvpn::flags {

namespace {

using Cr = Cairo::RefPtr<Cairo::Context>;
using ui::Colour;

constexpr Colour kWhite{0xFFFFFFFF};
constexpr Colour kBlack{0xFF000000};
constexpr Colour kGold{0xFFD8B400};
constexpr Colour kInk{0xFF0C1209};
constexpr Colour kRim{0x59000000};

void fill(const Cr& cr, Colour c) {
  cr->set_source_rgba(c.r(), c.g(), c.b(), c.a());
  cr->fill();
}

void rect(const Cr& cr, double x0, double x1, double y0, double y1, Colour c) {
  cr->rectangle(x0, y0, x1 - x0, y1 - y0);
  fill(cr, c);
}

void canvas(const Cr& cr, double w, double h, Colour c) { rect(cr, 0, w, 0, h, c); }

// A bar of the given size centred on the canvas.
void bar(const Cr& cr, double w, double h, double bw, double bh, Colour c) {
  rect(cr, (w - bw) / 2, (w + bw) / 2, (h - bh) / 2, (h + bh) / 2, c);
}

// Each stripe reaches half a pixel into the next to hide seams; the next paints over it.
void horizontal(const Cr& cr, double w, double h, std::initializer_list<Colour> colours) {
  double n = double(colours.size()), i = 0;
  for (Colour c : colours) {
    rect(cr, 0, w, i * h / n, i * h / n + h / n + 0.5, c);
    ++i;
  }
}

void vertical(const Cr& cr, double w, double h, std::initializer_list<Colour> colours) {
  double n = double(colours.size()), i = 0;
  for (Colour c : colours) {
    rect(cr, i * w / n, i * w / n + w / n + 0.5, 0, h, c);
    ++i;
  }
}

void nordic(const Cr& cr, double w, double h, Colour background, Colour cross) {
  canvas(cr, w, h, background);
  rect(cr, 8 * w / 30, 8 * w / 30 + 5.5 * w / 30, 0, h, cross);
  rect(cr, 0, w, 7.25 * h / 20, 7.25 * h / 20 + 5.5 * h / 20, cross);
}

void swiss(const Cr& cr, double w, double h) {
  canvas(cr, w, h, Colour{0xFFDA291C});
  bar(cr, w, h, 0.6 * h, 0.2 * h, kWhite);
  bar(cr, w, h, 0.2 * h, 0.6 * h, kWhite);
}

void starsAndStripes(const Cr& cr, double w, double h) {
  canvas(cr, w, h, kWhite);
  double s = h / 13;
  for (int i = 0; i <= 12; i += 2) rect(cr, 0, w, i * s, i * s + s, Colour{0xFFB22234});
  double cw = 0.43 * w, ch = 7 * s;
  rect(cr, 0, cw, 0, ch, Colour{0xFF3C3B6E});
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double x = (0.14 + 0.24 * c) * cw + (r % 2 ? 0.12 * cw : 0);
      double y = (0.16 + 0.23 * r) * ch;
      if (x > cw - 1) continue;
      cr->arc(x, y, 0.028 * h, 0, 2 * M_PI);
      fill(cr, kWhite);
    }
  }
}

// The maple leaf on the 30 x 20 design grid.
constexpr std::array<std::pair<double, double>, 25> kLeaf{{
    {15.0, 3.2}, {16.1, 5.4}, {17.4, 4.8}, {17.0, 7.9}, {18.9, 6.0}, {19.4, 7.2}, {21.4, 6.8},
    {20.7, 8.9}, {21.6, 9.3}, {18.3, 12.0}, {18.7, 13.2}, {15.5, 12.8}, {15.5, 16.0}, {14.5, 16.0},
    {14.5, 12.8}, {11.3, 13.2}, {11.7, 12.0}, {8.4, 9.3}, {9.3, 8.9}, {8.6, 6.8}, {10.6, 7.2},
    {11.1, 6.0}, {13.0, 7.9}, {12.6, 4.8}, {13.9, 5.4},
}};

void mapleLeaf(const Cr& cr, double w, double h) {
  constexpr Colour red{0xFFD52B1E};
  canvas(cr, w, h, kWhite);
  rect(cr, 0, w / 4, 0, h, red);
  rect(cr, 3 * w / 4, w, 0, h, red);
  cr->move_to(kLeaf[0].first * w / 30, kLeaf[0].second * h / 20);
  for (std::size_t i = 1; i < kLeaf.size(); ++i) cr->line_to(kLeaf[i].first * w / 30, kLeaf[i].second * h / 20);
  cr->close_path();
  fill(cr, red);
}

void diagonals(const Cr& cr, double w, double h, double width, Colour c) {
  cr->set_source_rgba(c.r(), c.g(), c.b(), c.a());
  cr->set_line_width(width);
  cr->set_line_cap(Cairo::LINE_CAP_BUTT);
  cr->move_to(0, 0);
  cr->line_to(w, h);
  cr->move_to(w, 0);
  cr->line_to(0, h);
  cr->stroke();
}

void unionFlag(const Cr& cr, double w, double h) {
  constexpr Colour red{0xFFC8102E};
  canvas(cr, w, h, Colour{0xFF012169});
  diagonals(cr, w, h, 0.2 * h, kWhite);
  diagonals(cr, w, h, 0.08 * h, red);
  bar(cr, w, h, w, 0.33 * h, kWhite);
  bar(cr, w, h, 0.33 * h, h, kWhite);
  bar(cr, w, h, w, 0.2 * h, red);
  bar(cr, w, h, 0.2 * h, h, red);
}

void roundedRect(const Cr& cr, double x, double y, double w, double h, double r) {
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void codeText(const Cr& cr, const std::string& code) {
  auto layout = ui::styledLayout(cr, code, ui::TextStyle{10, 900});
  int lw = 0, lh = 0;
  layout->get_pixel_size(lw, lh);
  cr->set_source_rgba(kInk.r(), kInk.g(), kInk.b(), 1);
  cr->move_to((kTileWidth - lw) / 2, (kTileHeight - lh) / 2);
  layout->show_in_cairo_context(cr);
}

}  // namespace

std::string upperCode(const std::string& code) {
  std::string out = code;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool hasDrawnFlag(const std::string& code) {
  for (const char* drawn : {"NL", "DE", "FR", "FI", "PL", "US", "CA", "GB", "SE", "CH"})
    if (code == drawn) return true;
  return false;
}

void FlagPainter::paint(const Cr& cr, double w, double h) const {
  cr->save();
  if (code_ == "NL") horizontal(cr, w, h, {Colour{0xFFAE1C28}, kWhite, Colour{0xFF21468B}});
  else if (code_ == "DE") horizontal(cr, w, h, {kBlack, Colour{0xFFDD0000}, Colour{0xFFFFCE00}});
  else if (code_ == "FR") vertical(cr, w, h, {Colour{0xFF0055A4}, kWhite, Colour{0xFFEF4135}});
  else if (code_ == "PL") horizontal(cr, w, h, {kWhite, Colour{0xFFDC143C}});
  else if (code_ == "FI") nordic(cr, w, h, kWhite, Colour{0xFF002F6C});
  else if (code_ == "SE") nordic(cr, w, h, Colour{0xFF006AA7}, Colour{0xFFFECC00});
  else if (code_ == "CH") swiss(cr, w, h);
  else if (code_ == "US") starsAndStripes(cr, w, h);
  else if (code_ == "CA") mapleLeaf(cr, w, h);
  else if (code_ == "GB") unionFlag(cr, w, h);
  cr->restore();
}

void paintFlagTile(const Cr& cr, const std::string& code) {
  cr->save();
  // The rim: a shadow spread one pixel beyond the tile.
  roundedRect(cr, -1, -1, kTileWidth + 2, kTileHeight + 2, kTileRadius + 1);
  fill(cr, kRim);
  roundedRect(cr, 0, 0, kTileWidth, kTileHeight, kTileRadius);
  cr->clip();
  FlagPainter painter(code);
  if (hasDrawnFlag(painter.code())) {
    painter.paint(cr, kTileWidth, kTileHeight);
  } else {
    cr->set_source_rgba(kGold.r(), kGold.g(), kGold.b(), 1);
    cr->paint();
    codeText(cr, painter.code());
  }
  cr->restore();
}

void paintFastestTile(const Cr& cr) {
  cr->save();
  roundedRect(cr, 0.5, 0.5, kTileWidth - 1, kTileHeight - 1, kTileRadius - 0.5);
  ui::Colour surface = ui::palette::surface, line = ui::palette::line;
  cr->set_source_rgba(surface.r(), surface.g(), surface.b(), 1);
  cr->fill_preserve();
  cr->set_source_rgba(line.r(), line.g(), line.b(), 1);
  cr->set_line_width(1);
  cr->stroke();
  constexpr double kBolt = 15;
  ui::paintGlyph(cr, ui::Glyph::Bolt, (kTileWidth - kBolt) / 2, (kTileHeight - kBolt) / 2, kBolt, kGold);
  cr->restore();
}

}  // namespace tvpn::flags
