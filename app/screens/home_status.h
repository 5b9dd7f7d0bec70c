#pragma once
// What the home screen shows, derived from AppState on each build: the
// connection's conditions, the status line, the picker's texts and the main
// button. Pure, so each state can be checked without a window.
#include <optional>
#include <string>

#include "app/ui/palette.h"

namespace tvpn {

class AppState;

struct HomeConditions {
  bool connected = false;
  bool working = false;
  bool protectedNow = false;
  bool blocked = false;
  bool lockdownIdle = false;
  bool noService = false;

  static HomeConditions of(const AppState& state);
  // The ring and the main button disconnect in these states.
  bool disconnects() const { return connected || working || (blocked && !lockdownIdle); }
};

struct StatusLine {
  std::string label;
  ui::Colour colour;
  std::string detail;
};
StatusLine statusLine(const AppState& state, const HomeConditions& c);

struct PickerTexts {
  std::optional<std::string> country;
  std::string title;
  std::string subtitle;
};
PickerTexts pickerTexts(const AppState& state, const HomeConditions& c);

struct MainAction {
  std::string label;
  ui::Colour fill, ink;
  bool disconnect;
};
MainAction mainAction(const HomeConditions& c);

// The connection's running time "HH:MM:SS" from since (Unix milliseconds)
// to now; empty without a start.
std::string _elapsed(std::optional<long long> sinceMs, long long nowMs);

}  // namespace tvpn
