#include "service/common/hex.h"

namespace quilmark {

void AppendHexOctet(std::string& out, uint8_t octet, HexCase letters) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    const char* digits = letters == HexCase::kUpper ? kUpper : kLower;
    out.push_back(digits[octet >> 4]);
    out.push_back(digits[octet & 0xF]);
}

std::string HexEncode(std::span<const uint8_t> octets, HexCase letters) {
    std::string out;
    out.reserve(2 * octets.size());
    for (uint8_t octet : octets) AppendHexOctet(out, octet, letters);
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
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

}  // namespace quilmark
