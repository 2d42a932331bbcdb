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

namespace quilmark::operation {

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

// The body length a Content-Length value announces: one or more decimal digits and nothing else
// (RFC 9112, section 6.3); a value past UINT64_MAX reads as UINT64_MAX. nullopt for any other
// value (empty, signed, with other characters), which leaves the body's length unknown.
std::optional<uint64_t> ContentLengthValue(std::string_view value);

// True when a header line has a blank or a tab between its name and the colon, which RFC 9112
// (section 5.1) forbids: a server must refuse such a request rather than guess the name.
bool HasBlankBeforeColon(const HeaderField& field);

}  // namespace quilmark::operation