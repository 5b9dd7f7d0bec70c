#pragma once
// The app's one theme: dark, square, heavy. Type sizes and letter spacing that
// CSS cannot express are set per label (app/ui/type.h).
#include <gtkmm.h>

#include <string>

#include "common/result.h"

namespace tvpn::ui {

// The theme's CSS, built from the palette.
std::string buildTheme();

// A provider holding the CSS, or every parse error in it.
Result<Glib::RefPtr<Gtk::CssProvider>> parseCss(const std::string& css);

// Installs the theme for the screen above every system theme. Fails with the
// parser's messages when any rule did not parse: GTK then applies nothing.
Status installTheme(const Glib::RefPtr<Gdk::Screen>& screen);

}  // namespace tvpn::ui
