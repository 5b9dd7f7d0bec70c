#include "toolkit/animated_switcher.h"

#include <gdkmm/frameclock.h>

#include <algorithm>

namespace toolkit {

AnimatedSwitcher::AnimatedSwitcher(std::chrono::milliseconds duration) : duration_(duration) {
  base_.set_hexpand(true);
  base_.set_vexpand(true);
  add(base_);
  base_.show();
  // Every child covers the switcher exactly. GtkOverlay would make a child
  // at least as tall as its minimum at its narrowest width, where wrapped
  // text is tallest, and cut off the bottom of a screen.
  signal_get_child_position().connect(
      [this](Gtk::Widget*, Gdk::Rectangle& area) {
        area = Gdk::Rectangle(0, 0, get_allocated_width(), get_allocated_height());
        return true;
      },
      false);
}

void AnimatedSwitcher::switchTo(int key, const std::function<Gtk::Widget*()>& make) {
  if (key_ == key) return;
  finish();  // a fade still running ends at once
  key_ = key;
  outgoing_ = current_;
  current_ = make();
  current_->set_halign(Gtk::ALIGN_FILL);
  current_->set_valign(Gtk::ALIGN_FILL);
  add_overlay(*current_);
  current_->show();
  if (!outgoing_ || !get_mapped() || duration_.count() <= 0) {
    finish();
    return;
  }
  outgoing_->set_sensitive(false);  // no clicks into the screen that is leaving
  current_->set_opacity(0);
  start_ = -1;
  tick_ = add_tick_callback(sigc::mem_fun(*this, &AnimatedSwitcher::tick));
}

bool AnimatedSwitcher::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  gint64 now = clock->get_frame_time();
  if (start_ < 0) start_ = now;
  double t = std::clamp(double(now - start_) / double(duration_.count()), 0.0, 1.0);
  if (t >= 1.0) {
    tick_ = 0;
    finish();
    return false;
  }
  current_->set_opacity(t);
  outgoing_->set_opacity(1.0 - t);
  return true;
}

void AnimatedSwitcher::on_unmap() {
  finish();
  Gtk::Overlay::on_unmap();
}

void AnimatedSwitcher::finish() {
  if (tick_) remove_tick_callback(tick_);
  tick_ = 0;
  if (current_) current_->set_opacity(1.0);
  if (outgoing_) {
    Gtk::Container::remove(*outgoing_);  // managed: removing it destroys it
    outgoing_ = nullptr;
  }
}

}  // namespace toolkit
