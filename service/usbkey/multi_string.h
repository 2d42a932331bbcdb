#pragma once
// The name lists of SKF providers (devices, applications, containers): each name followed by a
// zero octet, the list ended by an empty name. A provider's list is outside input: it may lack
// its final empty name, its last terminator, or report more octets than the buffer holds.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quilmark::usbkey {

// The names of `buffer`, read no further than `reportedSize` octets nor past the buffer's end.
// Reading stops at the first empty name; a last name without its zero octet ends at the bound.
std::vector<std::string> ReadMultiString(std::span<const uint8_t> buffer, size_t reportedSize);

}  // namespace quilmark::usbkey
