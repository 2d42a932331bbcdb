#include "service/common/text_codec.h"

#include <limits>

#include "service/common/hex.h"

namespace quilmark {

std::string IntToText(int32_t value) {
    return std::to_string(value);
}

namespace {

bool IsUnreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '!':
        case '*':
        case '\'':
        case '(':
        case ')':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            AppendHexOctet(out, c);
        }
    }
    return out;
}

std::string PercentEncodeTwice(std::string_view text) {
    // One pass: the second encoding only turns each "%" of the first into "%25". Large texts
    // (the content of a verified package) are then held once, not three times.
    size_t size = 0;
    for (unsigned char c : text) size += IsUnreserved(c) ? 1 : 5;
    std::string out;
    out.reserve(size);
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "%25";
            AppendHexOctet(out, c);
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
