#pragma once
// Octet strings written as hexadecimal text in tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark::testing {

// The octets of hexadecimal text; blanks between digits are ignored.
std::vector<uint8_t> Hex(std::string_view text);

// Upper-case hexadecimal text of `octets`, without blanks.
std::string ToHex(std::span<const uint8_t> octets);

std::vector<uint8_t> Octets(std::string_view text);

}  // namespace quilmark::testing
