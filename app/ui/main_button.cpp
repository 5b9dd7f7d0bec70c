/*
 * Paints a button entirely by hand: cut frame, press ripple, then label or spinner, then focus
 * line. busy_ blocks clicks and swaps the label for the spinner, and a rippleStart_ of 0 or more
 * marks a running ripple. updateTicker runs the frame ticker while either is active and the button
 * is mapped, so a change to one of them needs a call to it. The input region follows the outline
 * and is rebuilt on realize and on each new size.
 */
#include "app/ui/main_button.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/ui/corner_clip.h"
#include "app/ui/type.h"

namespace tvpn::ui {

namespace {

constexpr double kRippleSeconds = 0.45;
constexpr int kSpinnerSize = 22;
constexpr double kSpinnerStroke = 3;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Colour c) { cr->set_source_rgba(c.r(), c.g(), c.b(), c.a()); }

}  // namespace

// A GtkButton draws on its parent's window and takes input through a child window of its own. That
// child is recognised by its user data, which GTK sets to the owning widget. Gives nullptr before
// the widget is realized.
GdkWindow* eventWindowOf(Gtk::Widget& widget) {
  GdkWindow* parent = gtk_widget_get_window(widget.gobj());
  if (!parent) return nullptr;
  for (GList* l = gdk_window_peek_children(parent); l; l = l->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
    if (owner == widget.gobj()) return GDK_WINDOW(l->data);
  }
  return nullptr;
}

void paintCutFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, Colour fill) {
  cr->set_antialias(Cairo::ANTIALIAS_DEFAULT);
  cornerClipPath(cr, w, h);
  // The clip stays in force after the return, so on_draw's ripple and label are cut by it too; the
  // caller must save and restore the context.
  cr->clip();
  setSource(cr, fill);
  cr->paint();
  // The border is a plain box outline; the clip cuts it on the slant.
  setSource(cr, palette::ink);
  cr->set_line_width(kMainButtonBorder);
  // A stroke is centred on its path, so the inset of half the border keeps its full width inside
  // the button.
  cr->rectangle(kMainButtonBorder / 2, kMainButtonBorder / 2, w - kMainButtonBorder, h - kMainButtonBorder);
  cr->stroke();
}

MainButton::MainButton(const Glib::ustring& label, std::function<void()> action, Colour fill, Colour ink, bool busy)
    : action_(std::move(action)), fill_(fill), ink_(ink), busy_(busy) {
  set_size_request(-1, kMainButtonHeight);
  set_hexpand(true);
  get_style_context()->add_class("main-button");
  setLabel(label);
  // Connected ahead of GtkButton's own press handler; onPress returns false so that the normal
  // click handling still follows.
  signal_button_press_event().connect(sigc::mem_fun(*this, &MainButton::onPress), false);
}

void MainButton::setLabel(const Glib::ustring& label) {
  label_ = upper(label);
  get_accessible()->set_name(label_);
  queue_draw();
}

void MainButton::setAction(std::function<void()> action) { action_ = std::move(action); }

void MainButton::setColours(Colour fill, Colour ink) {
  fill_ = fill;
  ink_ = ink;
  queue_draw();
}

void MainButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  get_accessible()->set_description(busy ? "Busy" : "");
  updateTicker();
  queue_draw();
}

bool MainButton::onPress(GdkEventButton* event) {
  if (!busy_ && event->type == GDK_BUTTON_PRESS) {
    // A new press restarts a ripple that is still running from the new point.
    rippleX_ = event->x;
    rippleY_ = event->y;
    rippleStart_ = frameSeconds(*this);
    updateTicker();
  }
  return false;
}

void MainButton::on_clicked() {
  // A busy button is not greyed out, so its clicks are dropped here.
  if (busy_ || !action_) return;
  auto action = action_;  // the action may rebuild the screen that holds this button
  action();
}

void MainButton::on_realize() {
  // The base call creates the input window that the shape is applied to.
  Gtk::Button::on_realize();
  updateInputShape();
}

void MainButton::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Button::on_size_allocate(allocation);
  updateInputShape();
}

void MainButton::on_map() {
  Gtk::Button::on_map();
  // Also starts the spinner of a button that was constructed busy.
  updateTicker();
}

void MainButton::on_unmap() {
  // Stopped directly: the button still counts as mapped here, so updateTicker could keep it
  // running.
  ticker_.stop();
  Gtk::Button::on_unmap();
}

// Clicks in the cut triangle fall through: the input region follows the outline.
void MainButton::updateInputShape() {
  GdkWindow* window = eventWindowOf(*this);
  if (!window) return;
  int w = get_allocated_width(), h = get_allocated_height();
  cairo_region_t* region = cairo_region_create();
  // One strip per pixel row, measured at the row's middle. With w 200 and h 50, row 49 is measured
  // at 49.5, reaches to 178.8 and becomes 178 px wide.
  for (int y = 0; y < h; ++y) {
    cairo_rectangle_int_t row{0, y, int(std::floor(cornerClipRight(y + 0.5, w, h))), 1};
    cairo_region_union_rectangle(region, &row);
  }
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
}

void MainButton::updateTicker() {
  if ((busy_ || rippleStart_ >= 0) && get_mapped())
    ticker_.start();
  else
    ticker_.stop();
}

void MainButton::paintRipple(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  if (rippleStart_ < 0) return;
  double t = (frameSeconds(*this) - rippleStart_) / kRippleSeconds;
  if (t >= 1) {
    // Back to the idle mark; the ticker then stops unless the button is busy.
    rippleStart_ = -1;
    updateTicker();
    return;
  }
  // Distance to the farthest corner, so the circle ends up covering the button. With w 200, h 50
  // and a press at (50, 10) it is hypot(150, 40), about 155.
  double reach = std::hypot(std::max(rippleX_, w - rippleX_), std::max(rippleY_, h - rippleY_));
  // Fast at first, then slowing: halfway through, the circle has 75% of its reach and its opacity
  // has fallen from 0.14 to 0.07.
  double eased = 1 - (1 - t) * (1 - t);
  cr->set_source_rgba(ink_.r(), ink_.g(), ink_.b(), 0.14 * (1 - t));
  cr->arc(rippleX_, rippleY_, reach * eased, 0, 2 * M_PI);
  cr->fill();
}

bool MainButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  double w = get_allocated_width(), h = get_allocated_height();
  cr->save();
  paintCutFrame(cr, w, h, fill_);
  paintRipple(cr, w, h);
  if (busy_) {
    paintSpinner(cr, w / 2, h / 2, kSpinnerSize, kSpinnerStroke, ink_, frameSeconds(*this));
  } else {
    auto layout = styledLayout(cr, label_, type::mainButtonLabel);
    double room = w - 2 * (kMainButtonBorder + 12);
    // Pango takes a width of -1 as no limit, so negative room is held at 0.
    layout->set_width(int(std::max(0.0, room) * PANGO_SCALE));
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
    layout->set_alignment(Pango::ALIGN_CENTER);
    int lw = 0, lh = 0;
    layout->get_pixel_size(lw, lh);
    setSource(cr, ink_);
    // The layout centres the text within its own width, so x is the left edge of that room.
    // Rounding y puts the text on a whole pixel.
    cr->move_to((w - room) / 2, std::round((h - lh) / 2));
    layout->show_in_cairo_context(cr);
  }
  if (has_visible_focus()) {
    cr->set_source_rgba(ink_.r(), ink_.g(), ink_.b(), 0.55);
    cr->set_line_width(1);
    cr->rectangle(6.5, 6.5, w - 13, h - 13);
    cr->stroke();
  }
  cr->restore();
  // Ends the drawing here; the base class's on_draw is not called.
  return true;
}

}  // namespace tvpn::ui
