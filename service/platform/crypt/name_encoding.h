#pragma once
// Store, container and provider names inside the layer's own files and folder names: letters,
// digits and "-_.{}()" stay as they are, every other octet is written %XX. An encoded name never
// contains "/", a blank or a line end, and never begins with ".".

#include <optional>
#include <string>
#include <string_view>

namespace quilmark::platform::crypt {

std::string EncodeName(std::string_view name);
// nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> DecodeName(std::string_view encoded);

}  // namespace quilmark::platform::crypt