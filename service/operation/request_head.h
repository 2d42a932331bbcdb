#pragma once
// The head of a request as both the parser and the worker read it, so that the body the parser
// takes is the body the worker waited for. The head is the request line and the header lines up
// to the blank line. A line ends at a line feed (a carriage return before it belongs to the line
// end); a line that begins with a carriage return or a line feed is the blank line. Header
// names compare without regard to case and values are read without the blanks and tabs around
// them (RFC 9110, section 5).

#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmark {

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// A header line (its line end already cut off) split at its first colon; nullopt without one.
std::optional<HeaderField> SplitHeaderLine(std::string_view line);

// True when `field` has the header name `name`, in any letter case.
bool IsHeader(const HeaderField& field, std::string_view name);

// True for the blank line that ends the head.
inline bool IsBlankLine(std::string_view line) {
    return !line.empty() && (line.front() == '\r' || line.front() == '\n');
}

// The body length a Content-Length value announces, read as a decimal number (leading blanks
// skipped, reading stops at the first non-digit; no digits give 0). nullopt for a negative one,
// which announces nothing.
std::optional<uint64_t> ContentLengthValue(std::string_view value);

}  // namespace quilmark
