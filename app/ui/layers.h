#pragma once
// The window's layers: the page, the snack bar above it, and at most one modal
// dialog above both behind a barrier. The root of the window is a Layers; the
// controls find it from any widget inside (`Layers::of`).
//
// While a dialog shows, the page below is insensitive, so neither pointer nor
// keyboard reach it; a click on the barrier outside the dialog or the Escape
// key dismisses the dialog.
//
// Layers asks for exactly the window's width: GTK measures wrapped texts'
// heights at the minimum width, and sizes a non-resizable window to the
// natural width, so a looser request would grow the fixed window.
#include <gtkmm.h>

#include <functional>
#include <memory>

namespace tvpn::ui {

// The app window's fixed size.
inline constexpr int kWindowWidth = 356;
inline constexpr int kWindowHeight = 640;

class Layers : public Gtk::Overlay {
 public:
  Layers();
  ~Layers() override;

  // The nearest Layers holding the widget, or nullptr.
  static Layers* of(Gtk::Widget& widget);

  // The page is managed by the caller; it replaces the previous one.
  void setPage(Gtk::Widget& page);

  // Shows the message as a snack bar for 4 seconds; a notice already shown is
  // dismissed first.
  void showToast(const Glib::ustring& message);
  const Gtk::Label& toastLabel() const { return toastText_; }
  bool toastShown() const;

  // Shows `dialog` (owned from now on) over the barrier. `dismissed` runs when
  // the dialog is closed by a click outside it, by Escape, or by another dialog.
  void showModal(std::unique_ptr<Gtk::Widget> dialog, std::function<void()> dismissed);
  // Closes the dialog without running `dismissed`; it is destroyed once idle,
  // so a dialog's own button may close it.
  void closeModal();
  bool modalShown() const { return bool(modal_); }
  Gtk::Widget* modal() { return modal_.get(); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  // The page background under everything: the view the app runs in is black.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void presentToast(const Glib::ustring& message);
  void onToastRevealed();
  bool onBarrierPress(GdkEventButton* event);
  bool onKey(GdkEventKey* event);
  void dismissModal();

  Gtk::Widget* page_ = nullptr;
  Gtk::Revealer toast_;
  Gtk::Box toastBox_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label toastText_;
  Glib::ustring pendingToast_;
  bool hasPending_ = false;
  sigc::connection toastTimer_;

  Gtk::EventBox barrier_;
  std::unique_ptr<Gtk::Widget> modal_;
  std::function<void()> dismissed_;
  sigc::connection keys_;
  bool pageWasSensitive_ = true;
};

// Shows the message as a snack bar in the window that holds `context`.
void toast(Gtk::Widget& context, const Glib::ustring& message);

}  // namespace tvpn::ui
