/*
 * Turns hexadecimal text into octets and back for tests, and copies plain text into octets
 * unchanged.
 */
#include "testing/octets.h"

#include <stdexcept>

#include "service/common/hex.h"

namespace quilmark::testing {

std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        // Only spaces and line feeds are skipped; any other non-digit, tabs included, throws.
        if (c == ' ' || c == '\n') continue;
        const int v = HexDigitValue(c);
        if (v < 0) throw std::invalid_argument("not hexadecimal");
        if (high < 0) {
            high = v;
        } else {
            // The first digit of a pair is the high nibble: "4f" gives the octet 0x4F.
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of digits");
    return out;
}

std::string ToHex(std::span<const uint8_t> octets) {
    return HexEncode(octets);
}

std::vector<uint8_t> Octets(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace quilmark::testing
