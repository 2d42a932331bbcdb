#include "service/common/text_codec.h"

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
    return PercentEncode(PercentEncode(text));
}

}  // namespace quilmark
