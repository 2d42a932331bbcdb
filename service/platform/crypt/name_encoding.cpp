/*
 * Escapes names octet by octet into %XX form for use in file and folder names, and reverses that.
 */
#include "service/platform/crypt/name_encoding.h"

#include "service/common/hex.h"

namespace quilmark::platform::crypt {

std::string EncodeName(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        // A dot stays plain only after the first octet, so an encoded name is never "." or ".."
        // and never starts with a dot; "my key" becomes "my%20key".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '{' || c == '}' || c == '(' || c == ')' ||
                     (c == '.' && !out.empty());
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            AppendHexOctet(out, c);
        }
    }
    return out;
}

std::optional<std::string> DecodeName(std::string_view encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            out.push_back(encoded[i]);
            continue;
        }
        // Fewer than three characters left from the "%" means a truncated escape, as in "ab%2",
        // which fails.
        if (encoded.size() - i < 3) return std::nullopt;
        int high = HexDigitValue(encoded[i + 1]);
        int low = HexDigitValue(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace quilmark::platform::crypt
