#pragma once
// The settings page: the always-on kill switch, lockdown mode (asked before
// it goes on), opening at login, connecting on start, the route preference
// and the help link. Every control calls one AppState operation; the page
// keeps nothing and shows what AppState holds after each change.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/ui/sub_page.h"
#include "toolkit/component.h"

namespace tvpn {

// The label of a route preference; one outside the known keys is "auto"'s.
const char* routeLabel(const std::string& pref);

class SettingsScreen : public toolkit::Component {
 public:
  // `close` takes the page off the window.
  explicit SettingsScreen(std::function<void()> close);
  ~SettingsScreen() override;

 protected:
  void build() override;

 private:
  // A switch that reports only the user's changes, not build()'s.
  struct Toggle {
    Gtk::Switch widget;
    bool building = false;
    void show(bool on);
  };

  void row(const Glib::ustring& title, const Glib::ustring& subtitle, Gtk::Widget& trailing,
           std::function<void()> onTap, Gtk::Label** subtitleLabel = nullptr);
  void connect(Toggle& toggle, std::function<void(bool)> change);
  void lockdown(bool on);
  void pickRoute();

  std::function<void()> close_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow scroll_;
  Toggle killSwitch_, lockdown_, launch_, connectOnStart_;
  Gtk::Label* route_ = nullptr;
  ui::SubPage page_;
};

}  // namespace tvpn
