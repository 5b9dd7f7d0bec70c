#pragma once
// JSON from outside is parsed without exceptions and dumped with invalid
// UTF-8 replaced, so no request, reply or file can throw through our code.
// Objects keep their members in ascending order (std::map), which is the
// order every JSON text we write must have.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tvpn {

using Json = nlohmann::json;

inline constexpr size_t kMaxJsonDepth = 256;

// Parses a complete JSON text; the error is the reader's own description.
// Texts nested deeper than kMaxJsonDepth are refused.
Result<Json> parseJson(std::string_view text);

// Compact text, members in ascending order, invalid UTF-8 replaced.
std::string dumpJson(const Json& value);

// The same, indented by `indent` spaces per level.
std::string dumpJsonIndented(const Json& value, int indent);

// The member of `object` whose name equals `name` without regard to ASCII
// case, or nullptr. When several match, the last one wins, as a decoder that
// assigns members in order would leave it.
const Json* findMember(const Json& object, std::string_view name);

}  // namespace tvpn
