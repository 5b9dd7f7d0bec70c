#pragma once
// Type styles. Sizes are logical pixels; letter spacing is applied as a Pango
// attribute because GTK's CSS rounds it down to whole pixels.
#include <gtkmm.h>

#include "app/ui/palette.h"

namespace tvpn::ui {

// Asked for first; Inter (fonts-inter) has a true weight 900 where it is missing.
inline constexpr const char* kFontFamily = "Segoe UI, Inter";

struct TextStyle {
  double size = 14;
  int weight = 700;          // 700 running text, 800 list values, 900 titles and labels
  double spacing = 0;        // letter spacing in pixels, may be negative
  double lineHeight = 0;     // factor of the font size; 0 keeps the font's own
};

namespace type {
inline constexpr TextStyle screenTitle{28, 900, -0.4, 1.02};
inline constexpr TextStyle explanation{14, 700, 0, 1.5};
inline constexpr TextStyle caption{11, 900, 1.8};
inline constexpr TextStyle subPageTitle{13, 900, 1.8};
inline constexpr TextStyle mainButtonLabel{14, 900, 1.2};
inline constexpr TextStyle ghostButtonLabel{12, 900, 1.1};
inline constexpr TextStyle textLinkLabel{12, 900, 0.8};
inline constexpr TextStyle rowTitle{15, 900};
inline constexpr TextStyle rowSubtitle{12, 700};
inline constexpr TextStyle errorLine{14, 700};
inline constexpr TextStyle dialogTitle{17, 900};
inline constexpr TextStyle dialogBody{14, 700, 0, 1.5};
inline constexpr TextStyle dialogAction{14, 900, 0.8};
}  // namespace type

Glib::ustring upper(const Glib::ustring& text);

// The Pango attributes of a style in one colour.
Pango::AttrList textAttributes(const TextStyle& style, Colour colour);

// Sets the label's text and styles it; the colour is an attribute, so it holds
// in every widget state (also while a dialog makes the page insensitive).
void setStyledText(Gtk::Label& label, const Glib::ustring& text, const TextStyle& style, Colour colour);

// A label built styled, for the common case.
Gtk::Label* styledLabel(const Glib::ustring& text, const TextStyle& style, Colour colour);

// Makes the label left-aligned and wrapping at the width it is given, never
// asking for more than its longest word.
void wrapToWidth(Gtk::Label& label);

// A styled label that wraps to its width.
Gtk::Label* paragraph(const Glib::ustring& text, const TextStyle& style, Colour colour);

// A layout for Cairo painting (button labels, the code tile).
Glib::RefPtr<Pango::Layout> styledLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::ustring& text,
                                         const TextStyle& style);

}  // namespace tvpn::ui
