#include "app/root.h"

#include <chrono>

#include "app/scope.h"
#include "app/screens/placeholder.h"

namespace tvpn {

// Every phase shows its placeholder until its screen is written.
Gtk::Widget* screenFor(Phase phase) { return Gtk::manage(new PlaceholderScreen(phase)); }

Root::Root() : switcher_(std::chrono::milliseconds(200)) {
  add(switcher_);
  switcher_.show();
}

void Root::build() {
  Phase phase = AppScope::of(*this).phase;
  switcher_.switchTo(static_cast<int>(phase), [phase] { return screenFor(phase); });
}

}  // namespace tvpn
