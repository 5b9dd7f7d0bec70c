#pragma once
// The app's logo image (assets/logo.png, built into the library) as a square.
#include <gtkmm.h>

namespace tvpn::ui {

// The resource path of an asset built into the library, e.g. "logo.png".
std::string assetResource(const std::string& name);

class Logo : public Gtk::DrawingArea {
 public:
  explicit Logo(int size);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int size_;
  Glib::RefPtr<Gdk::Pixbuf> image_;
  Glib::RefPtr<Gdk::Pixbuf> scaled_;  // image_ at the size and scale last drawn
};

}  // namespace tvpn::ui
