#pragma once
// Sign-in by e-mail code: the address first, then the six digits the backend
// sent. Each request runs as a detached task that checks the screen is still
// there when its reply arrives.
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "app/ui/buttons.h"
#include "app/ui/icons.h"
#include "app/ui/main_button.h"
#include "app/ui/text_field.h"
#include "toolkit/task.h"

namespace tvpn {

class SignInScreen : public Gtk::Box {
 public:
  SignInScreen();
  ~SignInScreen() override;

  // For tests: what the screen holds.
  bool codeStep() const { return codeStep_; }
  bool busy() const { return busy_; }
  int secondsLeft() const { return secondsLeft_; }
  Gtk::Entry& emailField() { return email_; }
  Gtk::Entry& codeField() { return code_; }

  toolkit::Task<void> _send();
  toolkit::Task<void> _verify();
  void _countdown(int seconds);

 private:
  void update();
  void setError(std::optional<Glib::ustring> error);
  void setBusy(bool busy);
  void back();
  bool tick();
  void onCodeInsert(const Glib::ustring& text, int* position);
  void onCodeChanged();

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool codeStep_ = false;
  bool busy_ = false;
  std::optional<Glib::ustring> error_;
  int secondsLeft_ = 0;
  sigc::connection timer_;
  bool filtering_ = false;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box top_;
  ui::IconButton backButton_;
  Gtk::Widget* logo_ = nullptr;
  Gtk::Label title_;
  Gtk::Label explanation_;
  ui::TextField email_;
  ui::TextField code_;
  Gtk::Label errorLine_;
  ui::MainButton sendButton_;
  ui::MainButton confirmButton_;
  ui::TextLink signUp_;
  ui::TextLink resend_;
};

}  // namespace tvpn
