#pragma once
// The location list over the home screen: the fastest location and every
// location of the bound service; a choice closes the page at once, and
// pulling the list down past its top loads the list and latencies again.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/ui/sub_page.h"
#include "toolkit/component.h"

namespace tvpn {

class LocationsScreen : public toolkit::Component {
 public:
  // `close` takes the page off the window.
  explicit LocationsScreen(std::function<void()> close);
  ~LocationsScreen() override;

  bool refreshing() const { return indicator_.get_visible(); }
  void refresh();

 protected:
  void build() override;

 private:
  void choose(const std::string& id);
  void addRow(Gtk::Widget* leading, const std::string& title, Gtk::Widget* trailing, const std::string& id);

  std::function<void()> close_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Spinner indicator_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  ui::SubPage page_;
};

}  // namespace tvpn
