#pragma once
// The module's string resources, by resource number.

#include <cstdint>

namespace quilmark::control {

// The text of string resource `id`; nullptr when the module has none with that number.
const char16_t* LoadStringResource(uint32_t id);

}  // namespace quilmark::control
