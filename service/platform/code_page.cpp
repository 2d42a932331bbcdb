#include "service/platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quilmark {

namespace {

// Converts `in` from one charset to another; false on an invalid or incomplete sequence.
bool Convert(const char* to, const char* from, const char* data, size_t size, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result;
    result.resize(size * 4 + 16);
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    size_t produced = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = result.data() + produced;
        size_t outLeft = result.size() - produced;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        produced = result.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ or EINVAL: not text in the source charset
        break;
    }
    iconv_close(cd);
    if (!ok) return false;
    result.resize(produced);
    out = std::move(result);
    return true;
}

}  // namespace

std::string AnsiCharset() {
    const char* setting = std::getenv("QUILMARK_ANSI_CHARSET");
    if (setting && *setting) return setting;
    static std::string fromLocale = [] {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        return std::string(codeset && *codeset ? codeset : "UTF-8");
    }();
    return fromLocale;
}

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi) {
    // Through UTF-16, as the Windows routines go: both steps must succeed.
    std::u16string wide;
    if (!Utf8ToWide(utf8, wide)) return false;
    return Convert(AnsiCharset().c_str(), "UTF-16LE", reinterpret_cast<const char*>(wide.data()),
                   wide.size() * 2, ansi);
}

bool AnsiToUtf8(const std::string& ansi, std::string& utf8) {
    std::string wideBytes;
    if (!Convert("UTF-16LE", AnsiCharset().c_str(), ansi.data(), ansi.size(), wideBytes))
        return false;
    std::u16string wide(wideBytes.size() / 2, u'\0');
    std::memcpy(wide.data(), wideBytes.data(), wide.size() * 2);
    return WideToUtf8(wide, utf8);
}

bool Utf8ToWide(const std::string& utf8, std::u16string& wide) {
    std::string bytes;
    if (!Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), bytes)) return false;
    std::u16string result(bytes.size() / 2, u'\0');
    std::memcpy(result.data(), bytes.data(), result.size() * 2);
    wide = std::move(result);
    return true;
}

bool WideToUtf8(const std::u16string& wide, std::string& utf8) {
    return Convert("UTF-8", "UTF-16LE", reinterpret_cast<const char*>(wide.data()), wide.size() * 2,
                   utf8);
}

}  // namespace quilmark
