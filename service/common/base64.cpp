#include "service/common/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "service/common/avx2.h"
#include "service/common/large_buffer.h"

namespace quilmark {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of every 12-bit value: a group of three octets is two lookups.
using Pairs = std::array<std::array<char, 2>, 4096>;

constexpr Pairs MakePairs(const char* alphabet) {
    Pairs pairs{};
    for (int i = 0; i < 4096; ++i) pairs[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return pairs;
}

constexpr Pairs kStandardPairs = MakePairs(kStandard);
constexpr Pairs kWebSafePairs = MakePairs(kWebSafe);

// Encodes groups of three octets into `out`; returns the end of the characters written.
char* EncodeGroups(const uint8_t* in, size_t groups, const Pairs& pairs, char* out) {
    // Four groups at a time, read as two overlapping 64-bit words of which the first six octets
    // count: sixteen characters from eight lookups, stored at once.
    for (; groups >= 5; groups -= 4, in += 12, out += 16) {
        uint64_t first, second;
        std::memcpy(&first, in, 8);
        std::memcpy(&second, in + 6, 8);
        if constexpr (std::endian::native == std::endian::little) {
            first = __builtin_bswap64(first);
            second = __builtin_bswap64(second);
        }
        char block[16];
        for (int i = 0; i < 4; ++i) {
            std::memcpy(block + 2 * i, pairs[(first >> (52 - 12 * i)) & 0xFFF].data(), 2);
            std::memcpy(block + 8 + 2 * i, pairs[(second >> (52 - 12 * i)) & 0xFFF].data(), 2);
        }
        std::memcpy(out, block, 16);
    }
    for (; groups > 0; --groups, in += 3, out += 4) {
        const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, pairs[v & 0xFFF].data(), 2);
    }
    return out;
}

#ifdef QUILMARK_AVX2_CODE
// Eight groups at a time with AVX2 (24 octets to 32 characters); returns the groups encoded,
// which leaves fewer than ten for EncodeGroups. Each 128-bit half takes 16 octets, of which the
// first 12 count, so the last read reaches 28 octets past `in`: within ten groups.
// `offset62` and `offset63` take 62 and 63 to the alphabet's last two characters ("+/" or "-_").
QUILMARK_AVX2 size_t EncodeGroupsAvx2(const uint8_t* in, size_t groups, int8_t offset62,
                                      int8_t offset63, char* out) {
    // Every 32-bit lane gets the octets b1 b0 b2 b1 of its group, so that two multiplies move
    // the four 6-bit values each to a byte of its own.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // The offset from a 6-bit value to its character, by range: 0-25 "A"-"Z" (index 0), 26-51
    // "a"-"z" (1), 52-61 "0"-"9" (2-11), 62 (12) and 63 (13).
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, offset62, offset63, 0, 0,
                         65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, offset62, offset63, 0, 0);
    size_t done = 0;
    for (; groups - done >= 10; done += 8, in += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
        const __m256i octets = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i first = _mm256_mulhi_epu16(
            _mm256_and_si256(octets, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        const __m256i second = _mm256_mullo_epi16(
            _mm256_and_si256(octets, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(first, second);
        // Range index: 0 for 0-25, value - 51 + 1 above (saturating at 0 up to 51).
        const __m256i index = _mm256_sub_epi8(_mm256_subs_epu8(values, _mm256_set1_epi8(51)),
                                              _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i characters = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters);
    }
    return done;
}

#endif

// Encodes groups of three octets into `out` with the fastest code the processor runs; returns
// the end of the characters written.
char* EncodeGroupsFast(const uint8_t* in, size_t groups, const char* alphabet, const Pairs& pairs,
                       char* out) {
#ifdef QUILMARK_AVX2_CODE
    if (groups >= 10 && HasAvx2()) {
        const size_t done = EncodeGroupsAvx2(in, groups, static_cast<int8_t>(alphabet[62] - 62),
                                             static_cast<int8_t>(alphabet[63] - 63), out);
        in += done * 3;
        out += done * 4;
        groups -= done;
    }
#else
    (void)alphabet;
#endif
    return EncodeGroups(in, groups, pairs, out);
}

// The last group of a length that is not a multiple of three: its one or two octets and "="
// filling. Writes four characters.
void EncodeLastGroup(const uint8_t* in, size_t rest, const char* alphabet, char* out) {
    uint32_t v = uint32_t{in[0]} << 16;
    if (rest == 2) v |= uint32_t{in[1]} << 8;
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
}

std::string Encode(std::span<const uint8_t> octets, const char* alphabet, const Pairs& pairs) {
    std::string text = ReservedText(Base64Size(octets.size()));
    // Through a small block that stays in the cache: the text is written once, by the appends,
    // and never cleared first.
    constexpr size_t kBlockGroups = 4096;
    char block[kBlockGroups * 4];
    const uint8_t* in = octets.data();
    for (size_t groups = octets.size() / 3; groups > 0;) {
        const size_t now = std::min(groups, kBlockGroups);
        text.append(block, EncodeGroupsFast(in, now, alphabet, pairs, block));
        in += now * 3;
        groups -= now;
    }
    const size_t rest = octets.size() % 3;
    if (rest > 0) {
        char last[4];
        EncodeLastGroup(in, rest, alphabet, last);
        text.append(last, 4);
    }
    return text;
}

// The value of every character: 0 to 63 in the alphabet, kPad for "=", kSkip for the
// characters the decoder steps over. Both marks are at least 64, so one test of four values
// ORed together tells a plain group from one that needs the rules.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSkip = 128;
using Values = std::array<uint8_t, 256>;

constexpr Values MakeValues(bool eitherAlphabet) {
    Values values{};
    for (auto& v : values) v = kSkip;
    for (int i = 0; i < 64; ++i) {
        values[static_cast<uint8_t>(kStandard[i])] = static_cast<uint8_t>(i);
        if (eitherAlphabet) values[static_cast<uint8_t>(kWebSafe[i])] = static_cast<uint8_t>(i);
    }
    values['='] = kPad;
    return values;
}

constexpr Values kStandardValues = MakeValues(false);
constexpr Values kEitherValues = MakeValues(true);

#ifdef QUILMARK_AVX2_CODE
// Thirty-two characters at a time with AVX2 (to 24 octets) while every one of them is in the
// alphabet: the standard one, or either alphabet when `either`. Returns the characters decoded, a
// multiple of 32; it stops before the first block holding anything else ("=", a line break,
// junk), which the table loop then reads by the rules. Each block is read whole before its
// octets are written, and they are fewer, so `out` may trail `in` in the same storage.
QUILMARK_AVX2 size_t DecodeBlocksAvx2(const uint8_t* in, size_t size, bool either, uint8_t* out) {
    // Each 32-bit lane ends up as the three octets of its group, the first in its third byte.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t done = 0;
    for (; size - done >= 32; done += 32, out += 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i upper = BytesWithin(c, 'A', 'Z');
        const __m256i lower = BytesWithin(c, 'a', 'z');
        const __m256i digit = BytesWithin(c, '0', '9');
        __m256i is62 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
        __m256i is63 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        if (either) {
            is62 = _mm256_or_si256(is62, _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-')));
            is63 = _mm256_or_si256(is63, _mm256_cmpeq_epi8(c, _mm256_set1_epi8('_')));
        }
        const __m256i known = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                              _mm256_or_si256(digit, _mm256_or_si256(is62, is63)));
        if (_mm256_movemask_epi8(known) != -1) break;
        const __m256i values = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(upper, _mm256_sub_epi8(c, _mm256_set1_epi8(65))),
                            _mm256_and_si256(lower, _mm256_sub_epi8(c, _mm256_set1_epi8(71)))),
            _mm256_or_si256(_mm256_and_si256(digit, _mm256_add_epi8(c, _mm256_set1_epi8(4))),
                            _mm256_or_si256(_mm256_and_si256(is62, _mm256_set1_epi8(62)),
                                            _mm256_and_si256(is63, _mm256_set1_epi8(63)))));
        // a b c d -> (a * 64 + b) and (c * 64 + d) -> (ab * 4096 + cd): 24 bits per group.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        alignas(32) uint8_t octets[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(octets), _mm256_shuffle_epi8(groups, order));
        std::memcpy(out, octets, 12);
        std::memcpy(out + 12, octets + 16, 12);
    }
    return done;
}
#endif

// Decodes `text` into `out`, which has room for text.size() / 4 * 3 octets and may be the text's
// own storage: every group is read before its octets are written, and they are fewer. Returns
// the number of octets.
Result<size_t> DecodeInto(std::string_view text, const Values& values, uint8_t* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = p + text.size();
    uint8_t* const start = out;
    uint32_t group[4];
    size_t filled = 0;
#ifdef QUILMARK_AVX2_CODE
    const bool avx2 = HasAvx2();
    const bool either = values['-'] == 62;
#endif
    while (p < end) {
        if (filled == 0) {
#ifdef QUILMARK_AVX2_CODE
            if (avx2 && end - p >= 64) {
                const size_t done = DecodeBlocksAvx2(p, static_cast<size_t>(end - p), either, out);
                p += done;
                out += done / 4 * 3;
            }
#endif
            // Groups of four alphabet characters, the bulk of any real text.
            for (; end - p >= 4; p += 4, out += 3) {
                const uint32_t a = values[p[0]], b = values[p[1]], c = values[p[2]],
                               d = values[p[3]];
                if ((a | b | c | d) >= 64) break;
                const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
                out[0] = static_cast<uint8_t>(bits >> 16);
                out[1] = static_cast<uint8_t>(bits >> 8);
                out[2] = static_cast<uint8_t>(bits);
            }
            if (p == end) break;
        }
        const uint32_t v = values[*p++];
        if (v == kSkip) continue;
        group[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        if (group[0] == kPad || group[1] == kPad || (group[2] == kPad && group[3] != kPad)) {
            return size_t{0};
        }
        const uint32_t bits =
            (group[0] << 18) | (group[1] << 12) | ((group[2] & 63) << 6) | (group[3] & 63);
        *out++ = static_cast<uint8_t>(bits >> 16);
        if (group[2] == kPad) break;  // "xx=="
        *out++ = static_cast<uint8_t>(bits >> 8);
        if (group[3] == kPad) break;  // "xxx="
        *out++ = static_cast<uint8_t>(bits);
    }
    if (filled != 0) return {err::kBadBase64, "Base64 text ends inside a group"};
    return static_cast<size_t>(out - start);
}

Result<std::vector<uint8_t>> Decode(std::string_view text, const Values& values) {
    std::vector<uint8_t> octets = ReservedOctets(text.size() / 4 * 3);
    octets.resize(text.size() / 4 * 3);
    auto size = DecodeInto(text, values, octets.data());
    if (!size.ok()) return size.failure();
    octets.resize(*size);
    return octets;
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> octets) {
    return Encode(octets, kStandard, kStandardPairs);
}

std::string WebSafeBase64Encode(std::span<const uint8_t> octets) {
    return Encode(octets, kWebSafe, kWebSafePairs);
}

void WebSafeBase64EncodePart(std::span<const uint8_t> octets, size_t at, std::span<char> out) {
    const size_t wholeGroups = octets.size() / 3;
    const size_t first = at / 4;
    // Whole groups, then the group of the part's last characters when the part ends inside it or
    // at the filled last group.
    const size_t groups = std::min(out.size() / 4, wholeGroups - std::min(first, wholeGroups));
    char* end =
        EncodeGroupsFast(octets.data() + first * 3, groups, kWebSafe, kWebSafePairs, out.data());
    size_t left = out.size() - groups * 4;
    if (left == 0) return;
    char group[4];
    const size_t next = first + groups;
    if (next < wholeGroups) {
        EncodeGroups(octets.data() + next * 3, 1, kWebSafePairs, group);
    } else if (const size_t rest = octets.size() - next * 3; rest > 0) {
        EncodeLastGroup(octets.data() + next * 3, rest, kWebSafe, group);
    } else {
        return;  // past the text
    }
    std::memcpy(end, group, std::min<size_t>(left, 4));
}

Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    return Decode(text, kStandardValues);
}

Result<std::vector<uint8_t>> Base64DecodeEitherAlphabet(std::string_view text) {
    return Decode(text, kEitherValues);
}

Result<size_t> Base64DecodeInPlace(std::span<char> text) {
    return DecodeInto(std::string_view(text.data(), text.size()), kEitherValues,
                      reinterpret_cast<uint8_t*>(text.data()));
}

Result<std::vector<uint8_t>> Base64DecodeStrict(std::string_view text) {
    size_t filling = 0;
    while (filling < 2 && filling < text.size() && text[text.size() - 1 - filling] == '=') {
        ++filling;
    }
    if (text.size() % 4 != 0 ||
        text.substr(0, text.size() - filling).find_first_not_of(kStandard) !=
            std::string_view::npos) {
        return {err::kBadBase64, "Base64 text not in its written form"};
    }
    // Canonical text decodes the same under the lenient rules.
    return Base64Decode(text);
}

std::vector<uint8_t> Base64DecodePrefix(std::string_view text) {
    const std::string_view prefix = text.substr(0, text.find_first_not_of(kStandard));
    const size_t whole = prefix.size() / 4 * 4;
    // Whole groups of alphabet characters always decode.
    auto octets = Base64Decode(prefix.substr(0, whole));
    if (!octets.ok()) return {};
    // A last group of two or three characters, filled as the encoder would have filled it.
    if (prefix.size() - whole >= 2) {
        char group[4] = {'=', '=', '=', '='};
        prefix.copy(group, prefix.size() - whole, whole);
        auto last = Base64Decode(std::string_view(group, sizeof group));
        if (last.ok()) octets->insert(octets->end(), last->begin(), last->end());
    }
    return std::move(*octets);
}

void ToWebSafeBase64(std::string& text) {
    for (char& ch : text) {
        if (ch == '+')
            ch = '-';
        else if (ch == '/')
            ch = '_';
    }
}

void FromWebSafeBase64(std::string& text) {
    for (char& ch : text) {
        if (ch == '-')
            ch = '+';
        else if (ch == '_')
            ch = '/';
    }
}

}  // namespace quilmark
