#pragma once
// Small text helpers of the service.
#include <string>
#include <string_view>

namespace tvpn {

// Without ASCII white space at both ends.
std::string_view trimSpace(std::string_view s);

// ASCII letters in lower case.
std::string toLower(std::string_view s);

}  // namespace tvpn
