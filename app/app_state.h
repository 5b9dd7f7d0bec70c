#pragma once
// The one object that holds what the screens show. It announces every
// change through notify(); screens reach it through AppScope.
#include <string>
#include <vector>

#include "app/phase.h"
#include "toolkit/change_notifier.h"

namespace tvpn {

class AppState : public toolkit::ChangeNotifier {
 public:
  // testRoutes: the networks given with --test-route=, sent with every start.
  explicit AppState(std::vector<std::string> testRoutes = {}) : testRoutes(std::move(testRoutes)) {}

  Phase phase = Phase::loading;
  const std::vector<std::string> testRoutes;

  bool testMode() const { return !testRoutes.empty(); }
  void setPhase(Phase next);
};

}  // namespace tvpn
