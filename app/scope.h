#pragma once
// AppScope sits above the whole widget tree and hands the one AppState to
// every screen below it, dialogs and pushed pages included.
#include "app/app_state.h"
#include "toolkit/component.h"

namespace tvpn {

class AppScope : public toolkit::NotifierScope {
 public:
  explicit AppScope(AppState& state) : NotifierScope(state), state_(state) {}

  // The AppState, and caller rebuilds on each of its changes: for build().
  static AppState& of(toolkit::Component& caller);
  // The AppState without subscribing: for event handlers.
  static AppState& read(Gtk::Widget& caller);

 private:
  AppState& state_;
};

}  // namespace tvpn
