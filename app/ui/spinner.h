#pragma once
// A circular progress spinner: an arc that grows and shrinks while it turns.
#include <gtkmm.h>

#include "app/ui/palette.h"

namespace tvpn::ui {

// Paints the spinner of the given outer diameter and stroke, centred on
// (cx, cy), at `seconds` into its animation.
void paintSpinner(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double diameter, double stroke,
                  Colour colour, double seconds);

// Redraws a widget on every frame between start() and stop(), for animations.
class FrameTicker {
 public:
  explicit FrameTicker(Gtk::Widget& widget) : widget_(widget) {}
  ~FrameTicker() { stop(); }
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;

  void start();
  void stop();
  bool running() const { return id_ != 0; }

 private:
  Gtk::Widget& widget_;
  guint id_ = 0;
};

// The frame clock's current time in seconds, 0 before the widget is realized.
double frameSeconds(Gtk::Widget& widget);

class Spinner : public Gtk::DrawingArea {
 public:
  Spinner(int size, double stroke, Colour colour = palette::accent);
  void setColour(Colour colour);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  double stroke_;
  Colour colour_;
  FrameTicker ticker_{*this};
};

}  // namespace tvpn::ui
