#pragma once
// The account's pages: the account overview, one service's devices, the
// full-window screen shown when every device slot of a service is taken, and
// the service picker. Every change goes through AppState; the pages mark the
// one request they run and report failures as notices.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/navigator.h"
#include "app/ui/sub_page.h"
#include "common/json.h"
#include "toolkit/component.h"
#include "toolkit/task.h"

namespace tvpn {

using ui::PageStack;

class AccountScreen : public toolkit::Component {
 public:
  explicit AccountScreen(PageStack pages);
  ~AccountScreen() override;

 protected:
  void build() override;

 private:
  void kv(const std::string& label, const std::string& value, std::function<void()> onTap);
  void signOut();
  void deleteAccount();
  void rename();

  PageStack pages_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::ScrolledWindow scroll_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL};
  ui::SubPage page_;
};

class DevicesScreen : public toolkit::Component {
 public:
  DevicesScreen(long long serviceId, PageStack pages);
  ~DevicesScreen() override;

  const std::optional<std::string>& removing() const { return removing_; }

 protected:
  void build() override;

 private:
  toolkit::Task<void> load(std::weak_ptr<bool> alive);
  void remove(Json device);
  toolkit::Task<void> removeConfirmed(std::weak_ptr<bool> alive, Json device);

  long long serviceId_;
  PageStack pages_;
  std::optional<Json> details_;
  std::optional<std::string> error_;
  std::optional<std::string> removing_;
  bool loadStarted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
  ui::SubPage page_;
};

class DevicesFullScreen : public toolkit::Component {
 public:
  DevicesFullScreen();
  ~DevicesFullScreen() override;

 protected:
  void build() override;

 private:
  void remove(Json device);
  toolkit::Task<void> removeConfirmed(std::weak_ptr<bool> alive, Json device);

  std::optional<std::string> removing_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
};

class ServicePickerScreen : public toolkit::Component {
 public:
  ServicePickerScreen();
  ~ServicePickerScreen() override;

 protected:
  void build() override;

 private:
  toolkit::Task<void> pick(std::weak_ptr<bool> alive, long long id);

  std::optional<long long> picking_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace tvpn
