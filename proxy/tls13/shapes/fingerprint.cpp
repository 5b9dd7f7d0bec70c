#include "proxy/tls13/shapes/fingerprint.h"

#include <algorithm>
#include <string>

#include "proxy/tls13/shapes/browser_shape.h"
#include "proxy/tls13/shapes/dice.h"
#include "proxy/tls13/shapes/randomized.h"

namespace tvpn::proxy::tls13::shapes {
namespace {

constexpr std::string_view kNames[] = {"chrome", "firefox", "safari", "ios", "android", "edge", "random", "randomized"};
// The browsers' own shapes, those "random" picks from.
constexpr size_t kBrowsers = 6;

using Shape = std::shared_ptr<const HelloShape>;

Shape shapeOf(BrowserHello hello) { return std::make_shared<const BrowserShape>(std::move(hello)); }

BrowserHello browserHello(std::string_view name) {
  if (name == "firefox") return firefoxHello();
  if (name == "safari" || name == "ios") return safariHello();
  if (name == "android") return androidHello();
  return chromeHello();  // "chrome", "edge"
}

}  // namespace

std::span<const std::string_view> fingerprintNames() { return kNames; }

Result<Shape> shapeForFingerprint(std::string_view name) {
  if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames))
    return Error{"unknown fingerprint \"" + std::string(name) + "\""};
  if (name != "random" && name != "randomized") return shapeOf(browserHello(name));
  auto dice = Dice::fresh();
  if (!dice) return Error{"no randomness to choose a fingerprint"};
  if (name == "random") return shapeOf(browserHello(kNames[dice->below(kBrowsers)]));
  return shapeOf(randomizedHello(*dice));
}

}  // namespace tvpn::proxy::tls13::shapes
