#pragma once
// Hexadecimal text of octets, two digits per octet, most significant digit first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark {

enum class HexCase { kUpper, kLower };

// Appends the two digits of `octet`.
void AppendHexOctet(std::string& out, uint8_t octet, HexCase letters = HexCase::kUpper);

// The digits of every octet, without separators.
std::string HexEncode(std::span<const uint8_t> octets, HexCase letters = HexCase::kUpper);

// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The octets of an even number of hexadecimal digits of either case; nullopt for an odd count
// or any other character.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text);

}  // namespace quilmark
