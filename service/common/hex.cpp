#include "service/common/hex.h"

namespace quilmark {

void AppendHexOctet(std::string& out, uint8_t octet, HexCase letters) {
    out.push_back(HexDigit(octet >> 4, letters));
    out.push_back(HexDigit(octet, letters));
}

std::string HexEncode(std::span<const uint8_t> octets, HexCase letters) {
    std::string out;
    out.reserve(2 * octets.size());
    for (uint8_t octet : octets) AppendHexOctet(out, octet, letters);
    return out;
}

std::string HexWord(uint32_t value) {
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(HexDigit(value >> shift));
    return out;
}

std::string UnsignedIntegerHex(std::span<const uint8_t> value) {
    size_t first = 0;
    while (first + 1 < value.size() && value[first] == 0) ++first;
    std::string digits = HexEncode(value.subspan(first), HexCase::kLower);
    if (value[first] >= 0x80) digits.insert(0, "00");
    return digits;
}

std::optional<std::vector<uint8_t>> HexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigitValue(text[i]);
        int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

std::string GuidText(std::span<const uint8_t, 16> octets) {
    std::string out = "{";
    for (size_t i = 0; i < octets.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        AppendHexOctet(out, octets[i]);
    }
    out.push_back('}');
    return out;
}

}  // namespace quilmark
