/*
 * Resolves the per-user base directories from the environment, read anew on each call; every
 * lookup passes through envText, which turns an unset variable into empty text, so one emptiness
 * test covers both cases.
 */
#include "toolkit/xdg.h"

#include <cstdlib>

namespace toolkit {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

namespace {

std::string home() {
  std::string h = envText("HOME");
  return h.empty() ? "/tmp" : h;
}

std::string orElse(const char* name, const std::string& fallback) {
  std::string v = envText(name);
  return v.empty() ? fallback : v;
}

}  // namespace

std::string dataHome() { return orElse("XDG_DATA_HOME", home() + "/.local/share"); }
std::string configHome() { return orElse("XDG_CONFIG_HOME", home() + "/.config"); }
std::string runtimeDir() { return orElse("XDG_RUNTIME_DIR", "/tmp"); }

}  // namespace toolkit
