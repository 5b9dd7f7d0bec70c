#pragma once
// Readers for members of untrusted JSON objects, matched without regard to
// case. Errors name the member ("port: must be a number from 1 to 65535");
// callers put the place in front with within(). Values are never quoted for
// members that may hold secrets: the readers only quote what they are told.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "proxy/net/address.h"

namespace tvpn::proxy {

// "place: message".
Error within(std::string_view place, const Error& e);

// The member, or nullptr when absent or null.
const Json* member(const Json& object, std::string_view name);

// A text member; absent or null gives fallback, or an error when required.
Result<std::string> textMember(const Json& object, std::string_view name, bool required,
                               std::string fallback = {});
// A port (a number, or a decimal text as the language allows) from 1 to 65535.
Result<uint16_t> portMember(const Json& object, std::string_view name, bool required);
Result<bool> flagMember(const Json& object, std::string_view name, bool fallback);
Result<int> integerMember(const Json& object, std::string_view name, int min, int max, int fallback);
Result<std::vector<std::string>> textListMember(const Json& object, std::string_view name);
// A list of networks ("10.0.0.0/8", "fd00::/64", a bare address).
Result<std::vector<IpNetwork>> networkListMember(const Json& object, std::string_view name);
// An object member; absent or null gives an empty object.
Result<Json> objectMember(const Json& object, std::string_view name);
// A text that must be one of `allowed`.
Result<std::string> choiceMember(const Json& object, std::string_view name,
                                 const std::vector<std::string_view>& allowed, std::string fallback);
// Refuses a member whose name is none of `known` ("\"x\" is not supported"):
// for settings where an unknown member could change what the server sees.
Status onlyKnownMembers(const Json& object, std::span<const std::string_view> known);

}  // namespace tvpn::proxy
