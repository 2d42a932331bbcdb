#pragma once
// Conversions between the page's UTF-8, UTF-16 and the "ANSI code page" of the Windows
// interfaces. The ANSI code page is the charset of the process locale as the program set it at
// start (SetAnsiCodePageFromLocale), unless the setting QUILMARK_ANSI_CHARSET (an iconv charset
// name such as GBK) names another one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/common/result.h"

namespace quilmark::platform {

// Sets the character types of the process locale from the environment (setlocale(LC_CTYPE, ""))
// and keeps its charset as the ANSI code page. Called once at the start of a program, before
// any other thread runs: setlocale is not safe beside threads that use the locale.
void SetAnsiCodePageFromLocale();

// The iconv name of the ANSI code page in force. Without SetAnsiCodePageFromLocale, the charset
// of the locale in force (the "C" locale's unless the program set another).
std::string AnsiCharset();

// A page's UTF-8 path or file name as the file system names it. The file systems of this
// platform name files in UTF-8, so the text is the name, whatever the ANSI code page; nullopt
// when the text is not UTF-8.
std::optional<std::string> FileSystemName(const std::string& utf8);

// Why the ANSI code page in force cannot serve (an unknown charset, or one that does not keep
// ASCII text as it is, as UTF-16 does not); nullopt when it can. Checked at start-up: the
// service's texts, names and protocol words are ASCII in every code page it works with.
std::optional<std::string> AnsiCharsetProblem();

// Why a text was not converted.
enum class ConversionError : uint8_t {
    kNotConvertible,  // an invalid or cut sequence, or a character the target charset lacks
    kUnknownCharset,  // a charset this system does not know
};
template <class T>
using Converted = Result<T, ConversionError>;

// Each conversion gives the whole converted text or fails; nothing of a text is dropped.
Converted<std::string> Utf8ToAnsi(const std::string& utf8);
Converted<std::string> AnsiToUtf8(const std::string& ansi);
// ANSI to UTF-16 for a caller that owns the storage of the result (an OLE string): the number
// of UTF-16 code units of `ansi`, then the conversion into `out`, which holds exactly that many.
Converted<size_t> AnsiToWideLength(const std::string& ansi);
Result<void, ConversionError> AnsiToWideInto(const std::string& ansi, char16_t* out, size_t units);
Converted<std::u16string> Utf8ToWide(const std::string& utf8);
Converted<std::string> WideToUtf8(std::u16string_view wide);
Converted<std::string> WideToAnsi(std::u16string_view wide);

}  // namespace quilmark::platform