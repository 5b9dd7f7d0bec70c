#pragma once
// The large call-to-action: full width, 54 high, a 3 px ink border, the
// bottom-right corner cut off at a slant (border and clicks cut with it).
#include <gtkmm.h>

#include <functional>

#include "app/ui/palette.h"
#include "app/ui/spinner.h"

namespace tvpn::ui {

inline constexpr int kMainButtonHeight = 54;
inline constexpr double kMainButtonBorder = 3;

// The input-only window a GtkButton takes its clicks on, or none before it
// is realized; its cursor is the one shown over the button.
GdkWindow* eventWindowOf(Gtk::Widget& widget);

// The clipped fill and its border; leaves the clip set for the content.
void paintCutFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, Colour fill);

class MainButton : public Gtk::Button {
 public:
  MainButton(const Glib::ustring& label, std::function<void()> action, Colour fill = palette::accent,
             Colour ink = palette::ink, bool busy = false);

  void setLabel(const Glib::ustring& label);
  void setAction(std::function<void()> action);
  void setColours(Colour fill, Colour ink);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // The label as shown: in upper case.
  const Glib::ustring& shownLabel() const { return label_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;
  void on_realize() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_map() override;
  void on_unmap() override;

 private:
  bool onPress(GdkEventButton* event);
  void updateInputShape();
  void updateTicker();
  void paintRipple(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);

  Glib::ustring label_;
  std::function<void()> action_;
  Colour fill_;
  Colour ink_;
  bool busy_;
  FrameTicker ticker_{*this};
  double rippleX_ = 0, rippleY_ = 0, rippleStart_ = -1;
};

}  // namespace tvpn::ui
