#pragma once
// Conversions between the page's UTF-8, UTF-16 and the "ANSI code page" of the Windows
// interfaces. The ANSI code page is the charset of the process locale
// (nl_langinfo(CODESET) after setlocale(LC_CTYPE, "")), unless the setting
// QUILMARK_ANSI_CHARSET (an iconv charset name such as GBK) names another one.
// Each conversion leaves its output unchanged and returns false when the input cannot be
// converted.

#include <string>

namespace quilmark {

// The iconv name of the ANSI code page in force.
std::string AnsiCharset();

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi);
bool AnsiToUtf8(const std::string& ansi, std::string& utf8);
bool Utf8ToWide(const std::string& utf8, std::u16string& wide);
bool WideToUtf8(const std::u16string& wide, std::string& utf8);

}  // namespace quilmark
