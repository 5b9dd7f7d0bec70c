#include "service/engine.h"

#include "service/ip_network.h"
#include "service/log.h"
#include "service/text.h"

namespace tvpn {
namespace {

Json disconnected() { return Json{{"state", "disconnected"}}; }

}  // namespace

Engine::Engine(NetPaths paths)
    : paths_(std::move(paths)), settings_(paths_.stateDir), saved_(paths_.stateDir), state_(disconnected()) {}

Engine::~Engine() {
  {
    std::lock_guard guard(mu_);
    ++gen_;
  }
  tasks_.wait();
}

void Engine::Init() {
  settings_.loadSettings();
  saved_.loadSaved();
  applyIdle();
}

Json Engine::State() {
  std::lock_guard guard(mu_);
  Json copy = state_;
  copy["blocking"] = blocking_;
  return copy;
}

Engine::Progress Engine::progress() {
  std::lock_guard guard(mu_);
  return {gen_, state_.value("state", "")};
}

Result<uint64_t> Engine::startGen(const StartRequest& params) {
  if (trimSpace(params.config).empty()) return Error{"empty config"};
  for (const std::string& route : params.testRoutes) {
    if (!isIpNetwork(route)) return errorf("bad test route %q", route);
  }
  std::lock_guard guard(mu_);
  // The attempt itself (engine start, firewall, DNS, probe) is not part of
  // this build: the generation opens and the state stays as it is.
  return ++gen_;
}

void Engine::endGeneration() {
  std::lock_guard guard(mu_);
  ++gen_;
  state_ = disconnected();
}

void Engine::stopInstance() {
  {
    std::lock_guard guard(mu_);
    blocking_ = false;
  }
  netStop(paths_);
}

void Engine::Stop() {
  endGeneration();
  stopInstance();
  logf("state disconnected");
  applyIdle();
}

void Engine::Shutdown() {
  endGeneration();
  stopInstance();
  applyIdle();
  logf("service stopped");
}

// Makes the idle host match lockdown mode; the blocking rule set arrives
// with the firewall, until then lockdown mode is only stored.
void Engine::applyIdle() {}

Status Engine::SetLockdown(bool lockdown) {
  if (Status saved = settings_.saveSettings(lockdown); !saved) return saved;
  logf("lockdown=%v", lockdown);
  applyIdle();
  return {};
}

bool Engine::currentSettings() const { return settings_.current().Lockdown; }

}  // namespace tvpn
