/*
 * Maps each phase to a fixed string; a value outside the enum, such as a cast integer, falls
 * through to "unknown".
 */
#include "app/phase.h"

namespace tvpn {

std::string_view phaseName(Phase phase) {
  switch (phase) {
    case Phase::loading: return "loading";
    case Phase::privacy: return "privacy";
    case Phase::signIn: return "signIn";
    case Phase::pickService: return "pickService";
    case Phase::devicesFull: return "devicesFull";
    case Phase::home: return "home";
    case Phase::blocked: return "blocked";
  }
  return "unknown";
}

}  // namespace tvpn
