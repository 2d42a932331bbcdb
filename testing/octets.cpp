#include "testing/octets.h"

#include <stdexcept>

namespace quilmark::testing {

std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\n')
            continue;
        else
            throw std::invalid_argument("not hexadecimal");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of digits");
    return out;
}

std::string ToHex(std::span<const uint8_t> octets) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t o : octets) {
        out += kDigits[o >> 4];
        out += kDigits[o & 15];
    }
    return out;
}

std::vector<uint8_t> Octets(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace quilmark::testing
