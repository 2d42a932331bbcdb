#include "service/common/text_codec.h"

#include <array>
#include <cstring>
#include <limits>

#include "service/common/avx2.h"
#include "service/common/hex.h"
#include "service/common/large_buffer.h"

namespace quilmark {

std::string IntToText(int32_t value) {
    return std::to_string(value);
}

namespace {

// The bytes percent-encoding copies as they are: letters, digits and - _ . ~ ! * ' ( ).
constexpr std::array<bool, 256> MakeUnreserved() {
    std::array<bool, 256> unreserved{};
    for (int c = 0; c < 256; ++c) {
        unreserved[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    for (unsigned char c : std::string_view("-_.~!*'()")) unreserved[c] = true;
    return unreserved;
}

constexpr std::array<bool, 256> kUnreserved = MakeUnreserved();

#ifdef QUILMARK_AVX2_CODE
// The bytes of whole 32-byte blocks from `text` that percent-encoding escapes; `done` gets the
// bytes counted.
QUILMARK_AVX2 size_t CountEscapedAvx2(const uint8_t* text, size_t size, size_t& done) {
    size_t escaped = 0;
    for (done = 0; size - done >= 32; done += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done));
        // Letters of either case, digits, ' ( ) * (0x27-0x2A), - . (0x2D-0x2E), ! _ ~.
        const __m256i letter = BytesWithin(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), 'a', 'z');
        const __m256i marks = _mm256_or_si256(
            _mm256_or_si256(BytesWithin(c, '\'', '*'), BytesWithin(c, '-', '.')),
            _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('!')),
                            _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('_')),
                                            _mm256_cmpeq_epi8(c, _mm256_set1_epi8('~')))));
        const __m256i kept =
            _mm256_or_si256(_mm256_or_si256(letter, BytesWithin(c, '0', '9')), marks);
        escaped += 32 - static_cast<size_t>(
                            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(kept))));
    }
    return escaped;
}
#endif

// The bytes of `text` that percent-encoding escapes (all but the unreserved ones).
size_t CountEscaped(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t escaped = 0;
    size_t done = 0;
#ifdef QUILMARK_AVX2_CODE
    if (text.size() >= 64 && HasAvx2()) escaped = CountEscapedAvx2(bytes, text.size(), done);
#endif
    for (; done < text.size(); ++done) escaped += kUnreserved[bytes[done]] ? 0 : 1;
    return escaped;
}

// The value of one character of an escape: digits their value, letters 10 to 35.
int EscapeDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 0;
}

}  // namespace

std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (kUnreserved[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            AppendHexOctet(out, c);
        }
    }
    return out;
}

std::string PercentEncodeTwice(std::string_view text) {
    // One pass: the second encoding only turns each "%" of the first into "%25". The size is
    // counted first, so large texts (the content of a verified package) are written once,
    // through a small block that stays in the cache, into a text of their final size; a text
    // without bytes to encode is copied as it is.
    const size_t encoded = CountEscaped(text);
    std::string out = ReservedText(text.size() + 4 * encoded);
    if (encoded == 0) {
        out.append(text);
        return out;
    }
    char block[16384];
    size_t used = 0;
    for (unsigned char c : text) {
        if (used > sizeof block - 5) {
            out.append(block, used);
            used = 0;
        }
        if (kUnreserved[c]) {
            block[used++] = static_cast<char>(c);
        } else {
            block[used] = '%';
            block[used + 1] = '2';
            block[used + 2] = '5';
            block[used + 3] = HexDigit(c >> 4);
            block[used + 4] = HexDigit(c);
            used += 5;
        }
    }
    out.append(block, used);
    return out;
}

std::optional<size_t> PercentEncodeTwiceInPlace(std::span<char> buffer, size_t length) {
    size_t encoded = CountEscaped(std::string_view(buffer.data(), length));
    const size_t size = length + 4 * encoded;
    if (size > buffer.size()) return std::nullopt;
    // From the back: every byte goes to its own place or further back, so none is overwritten
    // before it is read.
    for (size_t in = length, out = size; encoded > 0;) {
        const auto c = static_cast<uint8_t>(buffer[--in]);
        if (kUnreserved[c]) {
            buffer[--out] = static_cast<char>(c);
            continue;
        }
        out -= 5;
        buffer[out] = '%';
        buffer[out + 1] = '2';
        buffer[out + 2] = '5';
        buffer[out + 3] = HexDigit(c >> 4);
        buffer[out + 4] = HexDigit(c);
        --encoded;
    }
    return size;
}

// The output is never longer than the input, so the write position never passes the read
// position. Runs between escapes are moved as blocks, so a long value without escapes costs one
// scan.
size_t PercentDecodeInPlace(std::span<char> buffer) {
    char* const text = buffer.data();
    const size_t size = buffer.size();
    const std::string_view view(text, size);
    size_t in = view.find('%');
    if (in == std::string_view::npos) return size;
    size_t out = in;
    while (in < size) {
        if (text[in] == '%' && size - in >= 3) {
            text[out++] = static_cast<char>(
                (16 * EscapeDigit(text[in + 1]) + EscapeDigit(text[in + 2])) % 256);
            in += 3;
            continue;
        }
        // Copy up to the next "%" (or the end), the current byte included.
        size_t next = view.find('%', in + 1);
        if (next == std::string_view::npos) next = size;
        if (out != in) std::memmove(text + out, text + in, next - in);
        out += next - in;
        in = next;
    }
    return out;
}

std::string PercentDecode(std::string_view text) {
    std::string out(text);
    out.resize(PercentDecodeInPlace(out));
    return out;
}

size_t PercentDecodeTwiceInPlace(std::span<char> text) {
    const size_t once = PercentDecodeInPlace(text);
    // A first pass that decoded nothing left the text as it was, and a second would too.
    if (once == text.size()) return once;
    return PercentDecodeInPlace(text.first(once));
}

std::string PercentDecodeTwice(std::string_view text) {
    std::string out(text);
    out.resize(PercentDecodeTwiceInPlace(out));
    return out;
}

std::string JsonStringText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out += "\\u00";
            AppendHexOctet(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int64_t ReadDecimal(std::string_view text) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10 - 10;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kMax) {
            value = kMax;
            break;
        }
    }
    return negative ? -value : value;
}

}  // namespace quilmark
