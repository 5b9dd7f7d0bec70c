/*
 * Draws the arc as a pure function of time, so no animation state is stored: a tick callback asks
 * for a redraw on each frame, and drawing reads the frame clock to find the arc's position. The
 * ticker runs only while the spinner is mapped.
 */
#include "app/ui/spinner.h"

#include <cmath>

namespace tvpn::ui {

void paintSpinner(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double diameter, double stroke,
                  Colour colour, double seconds) {
  // One turn every 1.4 s; the arc's length swings between 30 and 270 degrees.
  constexpr double kTurn = 2 * M_PI;
  // At 2.1 s this is 1.5 turns, whose fraction puts the start half way round.
  double start = std::fmod(seconds / 1.4, 1.0) * kTurn;
  // The cosine gives 0.083 of a turn at 0 s and 0.75 at 0.65 s. Its 1.3 s period differs from the
  // turn's 1.4 s, so the pattern repeats only after 18.2 s.
  double sweep = (0.083 + 0.667 * (0.5 - 0.5 * std::cos(seconds * kTurn / 1.3))) * kTurn;
  // Cairo centres the stroke on the path; half of it is taken off so that the outer edge meets the
  // diameter.
  double radius = (diameter - stroke) / 2;
  cr->save();
  cr->set_source_rgba(colour.r(), colour.g(), colour.b(), colour.a());
  cr->set_line_width(stroke);
  cr->set_line_cap(Cairo::LINE_CAP_SQUARE);
  cr->begin_new_sub_path();
  // Cairo's angle 0 points right, so a quarter turn back starts the arc at the top.
  cr->arc(cx, cy, radius, start - M_PI / 2, start - M_PI / 2 + sweep);
  cr->stroke();
  cr->restore();
}

void FrameTicker::start() {
  // A second callback would overwrite the first one's id, and stop() could no longer remove it.
  if (id_) return;
  id_ = gtk_widget_add_tick_callback(
      widget_.gobj(),
      [](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
        gtk_widget_queue_draw(w);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

void FrameTicker::stop() {
  if (!id_) return;
  gtk_widget_remove_tick_callback(widget_.gobj(), id_);
  id_ = 0;
}

double frameSeconds(Gtk::Widget& widget) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
  // The clock counts microseconds.
  return clock ? gdk_frame_clock_get_frame_time(clock) / 1e6 : 0;
}

Spinner::Spinner(int size, double stroke, Colour colour) : stroke_(stroke), colour_(colour) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_ANIMATION);
  get_accessible()->set_name("Busy");
}

void Spinner::setColour(Colour colour) {
  colour_ = colour;
  queue_draw();
}

bool Spinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  double w = get_allocated_width(), h = get_allocated_height();
  paintSpinner(cr, w / 2, h / 2, std::min(w, h), stroke_, colour_, frameSeconds(*this));
  return true;
}

void Spinner::on_map() {
  Gtk::DrawingArea::on_map();
  ticker_.start();
}

void Spinner::on_unmap() {
  ticker_.stop();
  Gtk::DrawingArea::on_unmap();
}

}  // namespace tvpn::ui
