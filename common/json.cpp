#include "common/json.h"

#include <strings.h>

#include <algorithm>

namespace tvpn {
namespace {

// Deepest nesting of arrays and objects in a JSON text, outside strings.
// Writing and walking a parsed tree recurses once per level, so outside
// documents deeper than any real one are refused before they are parsed.
size_t nestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  if (nestingDepth(text) > kMaxJsonDepth) return Error{"json: nested deeper than 256 levels"};
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dumpJsonIndented(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

const Json* findMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) found = &*it;
  }
  return found;
}

}  // namespace tvpn
