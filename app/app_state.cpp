#include "app/app_state.h"

namespace tvpn {

void AppState::setPhase(Phase next) {
  phase = next;
  notify();
}

}  // namespace tvpn
