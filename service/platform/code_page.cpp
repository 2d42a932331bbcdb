#include "service/platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace quilmark::platform {

namespace {

// One iconv conversion descriptor, closed when it goes.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input into `out`, which holds `capacity` octets; with `out` null into
    // a scratch buffer, only counting. The number of octets produced, or nullopt on an invalid
    // or incomplete sequence (or an output that does not fit).
    std::optional<size_t> Run(const char* data, size_t size, char* out, size_t capacity) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        char scratch[4096];
        char* in = const_cast<char*>(data);
        size_t inLeft = size;
        size_t produced = 0;
        bool flushing = false;
        for (;;) {
            char* outPtr = out != nullptr ? out + produced : scratch;
            size_t outLeft = out != nullptr ? capacity - produced : sizeof scratch;
            const size_t before = outLeft;
            size_t rc = flushing ? iconv(cd_, nullptr, nullptr, &outPtr, &outLeft)
                                 : iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            produced += before - outLeft;
            if (rc == static_cast<size_t>(-1)) {
                if (errno == E2BIG && out == nullptr) continue;  // the scratch buffer is full
                return std::nullopt;  // EILSEQ or EINVAL: not text in the source charset
            }
            if (flushing) return produced;
            flushing = true;  // all input taken; then a stateful encoding's closing shift
        }
    }

  private:
    iconv_t cd_;
};

// Converts `size` octets at `data` from one charset to another into a text of exactly the
// converted size: a counting pass, then one allocation and the writing pass, so a conversion
// costs its output and a few KiB, never a multiple of its input.
template <class Text>
Converted<Text> Convert(const char* to, const char* from, const char* data, size_t size) {
    Converter converter(to, from);
    if (!converter.ok()) return ConversionError::kUnknownCharset;
    std::optional<size_t> count = converter.Run(data, size, nullptr, 0);
    if (!count) return ConversionError::kNotConvertible;
    using Unit = typename Text::value_type;
    Text result(*count / sizeof(Unit), Unit{});
    if (!converter.Run(data, size, reinterpret_cast<char*>(result.data()), *count))
        return ConversionError::kNotConvertible;
    return result;
}

const char* Octets(std::u16string_view wide) {
    return reinterpret_cast<const char*>(wide.data());
}

}  // namespace

namespace {

// The charset of the locale in force.
std::string LocaleCharset() {
    const char* codeset = nl_langinfo(CODESET);
    return std::string(codeset && *codeset ? codeset : "UTF-8");
}

// Written once at start, before other threads run; only read afterwards.
std::string& CharsetFromStart() {
    static std::string charset;
    return charset;
}

}  // namespace

void SetAnsiCodePageFromLocale() {
    std::setlocale(LC_CTYPE, "");
    CharsetFromStart() = LocaleCharset();
}

std::string AnsiCharset() {
    const char* setting = std::getenv("QUILMARK_ANSI_CHARSET");
    if (setting && *setting) return setting;
    const std::string& fromStart = CharsetFromStart();
    return fromStart.empty() ? LocaleCharset() : fromStart;
}

std::optional<std::string> FileSystemName(const std::string& utf8) {
    Converter check("UTF-16LE", "UTF-8");
    if (!check.ok() || !check.Run(utf8.data(), utf8.size(), nullptr, 0)) return std::nullopt;
    return utf8;
}

std::optional<std::string> AnsiCharsetProblem() {
    const std::string charset = AnsiCharset();
    Converter into(charset.c_str(), "UTF-8");
    if (!into.ok()) return "the ANSI code page " + charset + " is not a charset this system knows";
    std::string ascii = "\t\r\n";
    for (char c = 0x20; c < 0x7F; ++c) ascii += c;
    Converted<std::string> converted =
        Convert<std::string>(charset.c_str(), "UTF-8", ascii.data(), ascii.size());
    if (!converted.ok() || *converted != ascii) {
        return "the ANSI code page " + charset +
               " does not keep ASCII text as it is; set QUILMARK_ANSI_CHARSET to an "
               "ASCII-compatible charset such as GBK or UTF-8";
    }
    return std::nullopt;
}

Converted<std::string> Utf8ToAnsi(const std::string& utf8) {
    // Straight from UTF-8: the same texts convert, and fail, as through UTF-16.
    return Convert<std::string>(AnsiCharset().c_str(), "UTF-8", utf8.data(), utf8.size());
}

Converted<std::string> AnsiToUtf8(const std::string& ansi) {
    return Convert<std::string>("UTF-8", AnsiCharset().c_str(), ansi.data(), ansi.size());
}

Converted<size_t> AnsiToWideLength(const std::string& ansi) {
    Converter converter("UTF-16LE", AnsiCharset().c_str());
    if (!converter.ok()) return ConversionError::kUnknownCharset;
    std::optional<size_t> octets = converter.Run(ansi.data(), ansi.size(), nullptr, 0);
    if (!octets) return ConversionError::kNotConvertible;
    return *octets / 2;
}

Result<void, ConversionError> AnsiToWideInto(const std::string& ansi, char16_t* out, size_t units) {
    Converter converter("UTF-16LE", AnsiCharset().c_str());
    if (!converter.ok()) return ConversionError::kUnknownCharset;
    if (converter.Run(ansi.data(), ansi.size(), reinterpret_cast<char*>(out), units * 2) !=
        units * 2)
        return ConversionError::kNotConvertible;
    return Ok();
}

Converted<std::u16string> Utf8ToWide(const std::string& utf8) {
    return Convert<std::u16string>("UTF-16LE", "UTF-8", utf8.data(), utf8.size());
}

Converted<std::string> WideToUtf8(std::u16string_view wide) {
    return Convert<std::string>("UTF-8", "UTF-16LE", Octets(wide), wide.size() * 2);
}

Converted<std::string> WideToAnsi(std::u16string_view wide) {
    return Convert<std::string>(AnsiCharset().c_str(), "UTF-16LE", Octets(wide), wide.size() * 2);
}

}  // namespace quilmark::platform