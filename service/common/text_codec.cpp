#include "service/common/text_codec.h"

#include <array>
#include <limits>

#include "service/common/hex.h"

namespace quilmark {

std::string IntToText(int32_t value) {
    return std::to_string(value);
}

namespace {

// The bytes percent-encoding copies as they are: letters, digits and - _ . ~ ! * ' ( ).
constexpr std::array<bool, 256> MakeUnreserved() {
    std::array<bool, 256> unreserved{};
    for (int c = 0; c < 256; ++c) {
        unreserved[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    for (unsigned char c : std::string_view("-_.~!*'()")) unreserved[c] = true;
    return unreserved;
}

constexpr std::array<bool, 256> kUnreserved = MakeUnreserved();

}  // namespace

std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (kUnreserved[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            AppendHexOctet(out, c);
        }
    }
    return out;
}

std::string PercentEncodeTwice(std::string_view text) {
    // One pass: the second encoding only turns each "%" of the first into "%25". The size is
    // counted first, so large texts (the content of a verified package) are written once into
    // a text of their final size; a text without bytes to encode is copied as it is.
    size_t encoded = 0;
    for (unsigned char c : text) encoded += kUnreserved[c] ? 0 : 1;
    if (encoded == 0) return std::string(text);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(text.size() + 4 * encoded, '\0');
    char* next = out.data();
    for (unsigned char c : text) {
        if (kUnreserved[c]) {
            *next++ = static_cast<char>(c);
        } else {
            next[0] = '%';
            next[1] = '2';
            next[2] = '5';
            next[3] = kDigits[c >> 4];
            next[4] = kDigits[c & 15];
            next += 5;
        }
    }
    return out;
}

std::string JsonStringText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out += "\\u00";
            AppendHexOctet(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int64_t ReadDecimal(std::string_view text) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10 - 10;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kMax) {
            value = kMax;
            break;
        }
    }
    return negative ? -value : value;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace quilmark
