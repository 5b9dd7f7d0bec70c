#pragma once
// Shows one child per key and cross-fades when the key changes: the new
// child fades in over the old one while the old fades out, both linearly
// over the duration; then the old child is destroyed. Each child gets the
// switcher's whole allocation. The same key again
// keeps the current child (it updates itself in place). While the switcher
// is not on screen the change is immediate.
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <chrono>
#include <functional>
#include <optional>

namespace toolkit {

class AnimatedSwitcher : public Gtk::Overlay {
 public:
  explicit AnimatedSwitcher(std::chrono::milliseconds duration);

  // make is called only when key differs from the current key; it returns a
  // managed widget that the switcher owns from then on.
  void switchTo(int key, const std::function<Gtk::Widget*()>& make);

  Gtk::Widget* current() const { return current_; }
  Gtk::Widget* outgoing() const { return outgoing_; }
  std::optional<int> currentKey() const { return key_; }

 private:
  void on_unmap() override;  // a fade off screen ends at once
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void finish();

  std::chrono::microseconds duration_;
  Gtk::Box base_;  // the overlay's main child; the children lie over it
  std::optional<int> key_;
  Gtk::Widget* current_ = nullptr;
  Gtk::Widget* outgoing_ = nullptr;
  guint tick_ = 0;
  gint64 start_ = -1;  // frame time of the fade's first frame
};

}  // namespace toolkit
