#include "app/ui/logo.h"

namespace tvpn::ui {

std::string assetResource(const std::string& name) { return "/tembrinvpn/assets/" + name; }

Logo::Logo(int size) : size_(size) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_IMAGE);
  get_accessible()->set_name("TembrinVPN");
  try {
    image_ = Gdk::Pixbuf::create_from_resource(assetResource("logo.png"));
  } catch (const Glib::Error&) {
    // Without the image the logo stays an empty square of its size.
  }
}

// Scaled once with a high-quality filter rather than by Cairo at each frame.
bool Logo::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!image_) return true;
  int factor = get_scale_factor(), pixels = size_ * factor;
  if (!scaled_ || scaled_->get_width() != pixels) scaled_ = image_->scale_simple(pixels, pixels, Gdk::INTERP_HYPER);
  double x = (get_allocated_width() - size_) / 2.0, y = (get_allocated_height() - size_) / 2.0;
  cr->translate(x, y);
  cr->scale(1.0 / factor, 1.0 / factor);
  Gdk::Cairo::set_source_pixbuf(cr, scaled_, 0, 0);
  cr->paint();
  return true;
}

}  // namespace tvpn::ui
