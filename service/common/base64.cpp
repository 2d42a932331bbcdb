#include "service/common/base64.h"

#include <array>

namespace quilmark::certstore {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = 64;
constexpr int kSkip = -1;

constexpr std::array<int8_t, 256> MakeValues() {
    std::array<int8_t, 256> values{};
    for (auto& v : values) v = kSkip;
    for (int i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    values['='] = kPad;
    return values;
}

constexpr std::array<int8_t, 256> kValues = MakeValues();

}  // namespace

std::string Base64Encode(std::span<const uint8_t> octets) {
    std::string text;
    text.reserve((octets.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= octets.size(); i += 3) {
        uint32_t v = (uint32_t{octets[i]} << 16) | (uint32_t{octets[i + 1]} << 8) | octets[i + 2];
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    size_t rest = octets.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t{octets[i]} << 16;
        if (rest == 2) v |= uint32_t{octets[i + 1]} << 8;
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

namespace {

Result<std::vector<uint8_t>> Decode(std::string_view text, bool eitherAlphabet) {
    std::vector<uint8_t> octets;
    octets.reserve(text.size() / 4 * 3);
    int group[4];
    size_t filled = 0;
    for (char ch : text) {
        if (eitherAlphabet && ch == '-') ch = '+';
        if (eitherAlphabet && ch == '_') ch = '/';
        int v = kValues[static_cast<uint8_t>(ch)];
        if (v == kSkip) continue;
        group[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        if (group[0] == kPad || group[1] == kPad || (group[2] == kPad && group[3] != kPad)) {
            return std::vector<uint8_t>();
        }
        uint32_t bits = (uint32_t(group[0]) << 18) | (uint32_t(group[1]) << 12);
        octets.push_back(static_cast<uint8_t>(bits >> 16));
        if (group[2] == kPad) return octets;  // "xx=="
        bits |= uint32_t(group[2]) << 6;
        octets.push_back(static_cast<uint8_t>(bits >> 8));
        if (group[3] == kPad) return octets;  // "xxx="
        bits |= uint32_t(group[3]);
        octets.push_back(static_cast<uint8_t>(bits));
    }
    if (filled != 0) return {err::kBadBase64, "Base64 text ends inside a group"};
    return octets;
}

}  // namespace

Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    return Decode(text, false);
}

Result<std::vector<uint8_t>> Base64DecodeEitherAlphabet(std::string_view text) {
    return Decode(text, true);
}

void ToWebSafeBase64(std::string& text) {
    for (char& ch : text) {
        if (ch == '+')
            ch = '-';
        else if (ch == '/')
            ch = '_';
    }
}

void FromWebSafeBase64(std::string& text) {
    for (char& ch : text) {
        if (ch == '-')
            ch = '+';
        else if (ch == '_')
            ch = '/';
    }
}

}  // namespace quilmark::certstore
