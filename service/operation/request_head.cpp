/*
 * Splits header lines into name and value, compares names, reads Content-Length strictly and flags
 * a blank before the colon. Each field is a view into the caller's line, so it is valid only while
 * that line lives.
 */
#include "service/operation/request_head.h"

#include <cstdint>

#include "service/common/text_codec.h"

namespace quilmark::operation {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    // A value of only blanks and tabs becomes empty instead of reaching the substr below.
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<HeaderField> SplitHeaderLine(std::string_view line) {
    size_t colon = line.find(':');
    // Only the first colon splits the line, so a value may hold further colons, as a host with a
    // port does.
    if (colon == std::string_view::npos) return std::nullopt;
    return HeaderField{line.substr(0, colon), TrimBlanks(line.substr(colon + 1))};
}

bool IsHeader(const HeaderField& field, std::string_view name) {
    return EqualsIgnoringAsciiCase(field.name, name);
}

std::optional<uint64_t> ContentLengthValue(std::string_view value) {
    if (value.empty()) return std::nullopt;
    uint64_t length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // The check comes before the multiply, so the value cannot overflow. Once it reaches
        // UINT64_MAX it stays there, because UINT64_MAX exceeds every bound.
        length = length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : length * 10 + digit;
    }
    return length;
}

bool HasBlankBeforeColon(const HeaderField& field) {
    return !field.name.empty() && (field.name.back() == ' ' || field.name.back() == '\t');
}

}  // namespace quilmark::operation
