#pragma once
// Conversions between the page's UTF-8, UTF-16 and the "ANSI code page" of the Windows
// interfaces. The ANSI code page is the charset of the process locale
// (nl_langinfo(CODESET) after setlocale(LC_CTYPE, "")), unless the setting
// QUILMARK_ANSI_CHARSET (an iconv charset name such as GBK) names another one.
// Each conversion leaves its output unchanged and returns false when the input cannot be
// converted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quilmark::platform {

// The iconv name of the ANSI code page in force.
std::string AnsiCharset();

// A page's UTF-8 path or file name as the file system names it. The file systems of this
// platform name files in UTF-8, so the text is the name, whatever the ANSI code page; nullopt
// when the text is not UTF-8.
std::optional<std::string> FileSystemName(const std::string& utf8);

// Why the ANSI code page in force cannot serve (an unknown charset, or one that does not keep
// ASCII text as it is, as UTF-16 does not); nullopt when it can. Checked at start-up: the
// service's texts, names and protocol words are ASCII in every code page it works with.
std::optional<std::string> AnsiCharsetProblem();

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi);
bool AnsiToUtf8(const std::string& ansi, std::string& utf8);
// ANSI to UTF-16 for a caller that owns the storage of the result (an OLE string): the number
// of UTF-16 code units of `ansi` (nullopt when it cannot be converted), then the conversion
// into `out`, which holds exactly that many.
std::optional<size_t> AnsiToWideLength(const std::string& ansi);
bool AnsiToWideInto(const std::string& ansi, char16_t* out, size_t units);
bool Utf8ToWide(const std::string& utf8, std::u16string& wide);
bool WideToUtf8(std::u16string_view wide, std::string& utf8);
bool WideToAnsi(std::u16string_view wide, std::string& ansi);

}  // namespace quilmark::platform