#pragma once
// The main screen: whether this computer is protected, the ring and the one
// action that fits the moment. Rebuilt from AppState on every change.
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/ui/buttons.h"
#include "app/ui/icons.h"
#include "app/ui/main_button.h"
#include "app/ui/navigator.h"
#include "app/ui/spinner.h"
#include "toolkit/component.h"

namespace tvpn {

// The large round control; a button named after its action. Its fill,
// border and glow blend into a new look over 300 ms; the glow is drawn
// beyond the ring's own box.
class _Ring : public Gtk::Button {
 public:
  _Ring();
  void set(bool on, bool spinning, bool dimmed, const std::string& name, std::function<void()> action);
  bool on() const { return on_; }
  bool spinning() const { return spinning_; }

  struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
  };
  struct Look {
    Rgba fill, border, glow;  // no border while spinning, no glow while off
    bool operator==(const Look&) const = default;
  };
  // The look at the frame clock's time `micros`.
  Look lookAt(gint64 micros) const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;
  void on_realize() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  gint64 now();
  void updateCursor();

  bool on_ = false, spinning_ = false;
  std::function<void()> action_;
  Look from_, to_;
  gint64 blendStart_ = 0;
  ui::FrameTicker ticker_{*this};
};

// Where the connection goes: flag, title, subtitle and a "›".
class _LocationPicker : public Gtk::Button {
 public:
  _LocationPicker();
  void set(const std::optional<std::string>& country, const std::string& title, const std::string& subtitle);
  const std::string& subtitle() const { return subtitle_; }

 private:
  Gtk::Box row_;
  Gtk::Widget* icon_ = nullptr;
  std::optional<std::string> country_;
  std::string subtitle_;
  Gtk::Label title_, sub_;
};

// The home screen and the pages it opens over itself (settings, account,
// locations, devices); the pages close with it.
class HomeScreen : public toolkit::Component {
 public:
  HomeScreen();
  const ui::Navigator& pages() const { return navigator_; }

 protected:
  void build() override;

 private:
  bool secondTick();
  bool refreshTick();
  void _run(bool disconnect);
  void _push(Gtk::Widget* page);

  Gtk::Box page_;  // the background, protected or not
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label testMode_, caption_, status_, detail_, time_, error_;
  _Ring ring_;
  // With locations.
  Gtk::Box connectBlock_{Gtk::ORIENTATION_VERTICAL, 12};
  _LocationPicker picker_;
  ui::MainButton main_;
  // Without.
  Gtk::Box serviceBlock_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label noService_;
  ui::MainButton plan_;
  ui::TextLink haveCode_;
  ui::TextLink otherService_;
  sigc::connection second_, refresh_;
  ui::Navigator navigator_{page_};
};

}  // namespace tvpn
