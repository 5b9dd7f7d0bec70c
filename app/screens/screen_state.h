#pragma once
// The AppState a screen builds from. A screen the frame has just taken out
// may still have a rebuild pending; it gets none and shows nothing new.
#include "app/scope.h"

namespace tvpn {

inline const AppState* screenState(toolkit::Component& screen) {
  return toolkit::NotifierScope::find<AppScope>(screen) ? &AppScope::of(screen) : nullptr;
}

}  // namespace tvpn
