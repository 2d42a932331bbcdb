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

// The digit of the low four bits of `value`.
constexpr char HexDigit(unsigned value, HexCase letters = HexCase::kUpper) {
    return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends the two digits of `octet`.
void AppendHexOctet(std::string& out, uint8_t octet, HexCase letters = HexCase::kUpper);

// The digits of every octet, without separators.
std::string HexEncode(std::span<const uint8_t> octets, HexCase letters = HexCase::kUpper);

// The eight upper-case digits of a 32-bit value (a status code), without a prefix.
std::string HexWord(uint32_t value);

// The lower-case digits of a non-negative big-endian number (at least one octet) as a DER
// INTEGER's content holds it: leading zero octets dropped (DER allows none; strict readers
// refuse them) and a zero octet put in front of a first octet of 0x80 or above.
std::string UnsignedIntegerHex(std::span<const uint8_t> value);

// The octets of an even number of hexadecimal digits of either case; nullopt for an odd count
// or any other character.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text);

// The registry form of a GUID's sixteen octets taken in order: upper-case digits in braces,
// grouped 8-4-4-4-12, as in "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}".
std::string GuidText(std::span<const uint8_t, 16> octets);

}  // namespace quilmark
