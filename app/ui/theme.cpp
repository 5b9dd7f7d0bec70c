/*
 * Turns the palette into named CSS colours, puts the fixed rules after them and loads the result
 * into a provider for the screen. The rules hold references to those names, so a palette change
 * reaches them without editing the CSS. Parsing is a separate step that gathers the errors as one
 * message, and installing stops at that message before the screen is touched.
 */
#include "app/ui/theme.h"

#include <utility>

#include "app/ui/palette.h"
#include "common/format.h"

namespace tvpn::ui {

namespace {

// Rules refer to the palette by role through @define-color names.
constexpr const char* kRules = R"css(
* { font-family: "Segoe UI", "Inter"; }
window, .page { background-color: @background; color: @text; }
.page.protected { background-color: @protected_background; }
label { color: @text; }
label:disabled { color: @text; }
label selection { background-color: @accent; color: @ink; }
separator { background-color: @line; min-height: 1px; min-width: 1px; }
tooltip, tooltip.background { background-color: @surface; border: 1px solid @line; border-radius: 0; box-shadow: none; }
tooltip label { color: @text; font-weight: 700; }

/* Our provider outranks the system theme's in every state, so one plain rule
   resets buttons; a state selector here would outrank the class rules below. */
button {
  background-color: transparent; background-image: none; border: none; border-radius: 0;
  box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; padding: 0; min-width: 0; min-height: 0;
  color: @text; outline-color: alpha(@accent, 0.7); outline-style: solid; outline-width: 1px; outline-offset: -2px;
}
button.ghost { border: 2px solid @line; }
button.location-picker { background-color: @surface; border: 2px solid @line; }
button.ghost:hover, button.tap:hover, button.text-link:hover, button.icon:hover, button.dialog-action:hover {
  background-color: alpha(@text, 0.05);
}
button.ghost:active, button.tap:active, button.text-link:active, button.icon:active, button.dialog-action:active {
  background-color: alpha(@text, 0.10);
}
button.location-picker:hover { background-color: mix(@surface, @text, 0.05); }
button.location-picker:active { background-color: mix(@surface, @text, 0.10); }
button.text-link { padding: 10px 6px; }
button.icon { padding: 8px; }
button.dialog-action { padding: 10px 12px; }
.row { padding: 14px 2px; border-bottom: 1px solid @line; }
.top-bar { background-color: @background; }

entry {
  background-color: @surface; background-image: none; color: @text; caret-color: @accent;
  border: 2px solid @line; border-radius: 0; box-shadow: none; outline-width: 0;
  padding: 12px 14px; font-size: 14px; font-weight: 700; min-height: 0;
}
entry:focus { border-color: @accent; box-shadow: none; }
entry:disabled { background-color: @surface; color: @muted; }
entry selection { background-color: @accent; color: @ink; }
entry progress { background-color: @accent; background-image: none; border: none; box-shadow: none; }

switch { background-image: none; background-color: @switch_off_track; border: none; border-radius: 0;
  box-shadow: none; outline-width: 0; color: transparent; font-size: 1px; min-width: 0; min-height: 0; padding: 3px; }
switch slider { background-image: none; background-color: @switch_off_thumb; border: none; border-radius: 0;
  box-shadow: none; min-width: 18px; min-height: 18px; margin: 0; }
switch:checked { background-color: @accent; }
switch:checked slider { background-color: @ink; }
switch:disabled { background-color: @switch_off_track; }
switch:checked:disabled { background-color: @accent; }
switch:disabled slider { background-color: @switch_off_thumb; }
switch:checked:disabled slider { background-color: @ink; }

spinner { color: @accent; }

.scrim { background-color: rgba(0, 0, 0, 0.54); }
.dialog { background-color: @surface; border: 2px solid @line; border-radius: 0; padding: 24px 12px 10px 24px; }
.snackbar { background-color: @surface; border: 1px solid @line; border-radius: 0; padding: 14px 16px; margin: 10px; }

scrolledwindow overshoot.top, scrolledwindow overshoot.bottom,
scrolledwindow undershoot.top, scrolledwindow undershoot.bottom { background-image: none; box-shadow: none; background-color: transparent; }
scrollbar, scrollbar trough { background-color: transparent; background-image: none; border: none; }
scrollbar slider { background-color: @line; border: none; border-radius: 0; min-width: 4px; min-height: 4px; }
)css";

// Writes one line for each role, such as "@define-color accent #D8B400;". The names must match
// those after "@" in the rules. GTK looks a name up when it computes a style, not when it parses,
// so a misspelt name is not reported by parseCss().
std::string colourDefinitions() {
  // A new palette colour needs an entry here before a rule can refer to it; palette::white has
  // none.
  const std::pair<const char*, Colour> roles[] = {
      {"background", palette::background},
      {"protected_background", palette::protectedBackground},
      {"surface", palette::surface},
      {"protected_surface", palette::protectedSurface},
      {"line", palette::line},
      {"accent", palette::accent},
      {"ink", palette::ink},
      {"text", palette::text},
      {"soft_text", palette::softText},
      {"muted", palette::muted},
      {"danger", palette::danger},
      {"success", palette::success},
      {"switch_off_thumb", palette::switchOffThumb},
      {"switch_off_track", palette::switchOffTrack},
  };
  std::string out;
  for (const auto& [name, colour] : roles) out += format("@define-color %s %s;\n", name, colour.css());
  // GtkEntry looks this name up itself when it draws a placeholder. It refers to the muted role,
  // so the hints follow that colour.
  return out + "@define-color placeholder_text_color @muted;\n";  // the text fields' hints
}

}  // namespace

std::string buildTheme() { return colourDefinitions() + kRules; }

Result<Glib::RefPtr<Gtk::CssProvider>> parseCss(const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  std::string errors;
  // The handler holds a reference to the local string, so it must be disconnected before this
  // function returns: the provider can live on with the caller.
  auto hook = provider->signal_parsing_error().connect(
      [&errors](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        // GTK counts lines from 0, so 1 is added. The separator is left out before the first
        // error.
        errors += format("%sline %d: %s", errors.empty() ? "" : "; ", int(section->get_start_line()) + 1,
                         std::string(error.what()));
      });
  try {
    provider->load_from_data(css);
  } catch (const Glib::Error& e) {
    // Used only when the signal reported nothing; otherwise the exception would repeat an error
    // already gathered.
    if (errors.empty()) errors = e.what();
  }
  hook.disconnect();
  // The gathered text decides the outcome, whether or not loading threw.
  if (!errors.empty()) return errorf("theme: %s", errors);
  return provider;
}

// Parses first and adds the provider only on success, so a failure leaves the screen's styles as
// they were. Each successful call adds another provider and removes none.
Status installTheme(const Glib::RefPtr<Gdk::Screen>& screen) {
  auto provider = parseCss(buildTheme());
  if (!provider) return provider.error();
  // The application priority lies above themes and settings but below the user's own GTK
  // stylesheet. The screen keeps its own reference, so the local one may go.
  Gtk::StyleContext::add_provider_for_screen(screen, *provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return {};
}

}  // namespace tvpn::ui
