#pragma once
// Text routines shared by the front end and every operation: numbers as text, the
// percent-encoding that reply values travel in and the decoding of request values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quilmark {

// Decimal text, a minus sign for negative numbers, no grouping.
std::string IntToText(int32_t value);

// Letters, digits and - _ . ~ ! * ' ( ) are copied; every other byte becomes "%" and two
// upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text);

// PercentEncode applied twice: a blank becomes "%2520".
std::string PercentEncodeTwice(std::string_view text);
// The same for the first `length` bytes of `buffer`, written over the buffer itself (its bytes
// after `length` are free to overwrite); the length of the encoded text, or nullopt when it
// does not fit in the buffer, which is then left unchanged.
std::optional<size_t> PercentEncodeTwiceInPlace(std::span<char> buffer, size_t length);

// "%" and the two characters after it become one byte, (16 x first + second) modulo 256, where
// a digit counts its value and a letter 10 to 35 (A and a are 10); any other character counts
// 0. A "%" with fewer than two characters after it is copied as it is. "+" stays "+".
std::string PercentDecode(std::string_view text);
std::string PercentDecodeTwice(std::string_view text);
// PercentDecode over `text` itself (the decoded text is never longer); returns its length.
size_t PercentDecodeInPlace(std::span<char> text);
size_t PercentDecodeTwiceInPlace(std::span<char> text);

// A text that goes into a reply unencoded, made safe inside a JSON string: '"' and '\' get a
// backslash, control characters become \u00XX; every other byte is copied, so a text without
// those characters comes out unchanged and a JSON reader gets the text back exactly.
std::string JsonStringText(std::string_view text);

// Reads a decimal number as requests carry them (headers and parameters): leading blanks skipped,
// an optional sign, digits up to the first non-digit; no digits give 0. Saturates instead of
// overflowing.
int64_t ReadDecimal(std::string_view text);

}  // namespace quilmark
