#pragma once
// Spans of a JSON text that parseJson has already accepted, so that values
// the service keeps uninterpreted (a route's config) survive byte for byte.
// The scanner trusts the text to be valid JSON and never reads past its end.
#include <string_view>
#include <vector>

namespace tvpn {

// The text of the member `name` of the object `object`, matched without
// regard to ASCII case: the member that parseJson and findMember pick. Empty
// when there is none or `object` is not an object.
std::string_view rawMember(std::string_view object, std::string_view name);

// The texts of the elements of `array`; empty when it is not an array.
std::vector<std::string_view> rawElements(std::string_view array);

}  // namespace tvpn
