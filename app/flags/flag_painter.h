#pragma once
// Country flags drawn with vector shapes on a w x h canvas (30 x 20 as used),
// and the tiles that hold them.
#include <cairomm/context.h>

#include <string>

namespace tvpn::flags {

inline constexpr double kTileWidth = 30;
inline constexpr double kTileHeight = 20;
inline constexpr double kTileRadius = 3;

std::string upperCode(const std::string& code);

// Whether the code (upper case) has a drawn flag; others get the gold tile.
bool hasDrawnFlag(const std::string& code);

class FlagPainter {
 public:
  explicit FlagPainter(std::string code) : code_(upperCode(code)) {}

  const std::string& code() const { return code_; }
  // Paints the flag filling 0,0 to w,h; a code without a drawn flag paints nothing.
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) const;
  bool shouldRepaint(const FlagPainter& previous) const { return previous.code_ != code_; }

 private:
  std::string code_;
};

// The whole tile at the origin, 30 x 20: the one-pixel rim just outside it,
// the rounded clip, and the drawn flag or the gold tile with the code.
void paintFlagTile(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& code);

// The "Fastest" tile at the origin, 30 x 20, with the bolt glyph.
void paintFastestTile(const Cairo::RefPtr<Cairo::Context>& cr);

}  // namespace tvpn::flags
