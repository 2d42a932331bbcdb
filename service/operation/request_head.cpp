#include "service/operation/request_head.h"

#include "service/common/text_codec.h"

namespace quilmark {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<HeaderField> SplitHeaderLine(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return HeaderField{line.substr(0, colon), TrimBlanks(line.substr(colon + 1))};
}

bool IsHeader(const HeaderField& field, std::string_view name) {
    return EqualsIgnoringAsciiCase(field.name, name);
}

std::optional<uint64_t> ContentLengthValue(std::string_view value) {
    int64_t length = ReadDecimal(value);
    if (length < 0) return std::nullopt;
    return static_cast<uint64_t>(length);
}

}  // namespace quilmark
