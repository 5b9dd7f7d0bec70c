#include "app/scope.h"

namespace tvpn {

namespace {

AppScope& scopeAbove(Gtk::Widget& caller) {
  auto* scope = toolkit::NotifierScope::find<AppScope>(caller);
  // Below TembrinApp there is always a scope: reaching here is a bug in the
  // caller (a widget used outside the app's tree), not a run-time condition.
  if (!scope) g_error("AppScope: no AppScope above this widget");
  return *scope;
}

}  // namespace

AppState& AppScope::of(toolkit::Component& caller) {
  AppScope& scope = scopeAbove(caller);
  caller.dependOn(scope.state_);
  return scope.state_;
}

AppState& AppScope::read(Gtk::Widget& caller) { return scopeAbove(caller).state_; }

}  // namespace tvpn
