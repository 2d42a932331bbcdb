/*
 * Implements the format-driven BerEncoder and BerDecoder. Both first check the whole format text
 * against the typed argument or output list (EncoderArguments/DecoderOutputs with Matches). Only
 * then do they hand each character to PutOne or GetOne, which take their arguments through a
 * pointer shared across the characters of one call. The encoder writes into buffer_. An open
 * constructed element leaves a header-sized gap before its content, and Close fills that gap and
 * slides the content down. A tag override set by `T` or `t` lives in tagOverride_ and callClass_
 * for exactly one element. The decoder keeps a private copy and one position_, and leaves header
 * and typed-content parsing to DerReader over the unread rest.
 */
#include "service/der/ber_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "service/common/hex.h"

namespace quilmark::der {

namespace {

// The arguments each encoder character consumes, one letter per argument: "i" an int, "o" an
// octet run, "a" identifier arcs. Null for a character the encoder does not know.
const char* EncoderArguments(char c) {
    // The letters must list the arguments in the order PutOne takes them: `B` reads the octets
    // before the bit count, and `T` reads the tag before the class.
    switch (c) {
        case '{':
        case '[':
        case '}':
        case ']':
        case ')':
        case 'n':
            return "";
        case '(':
        case 'i':
        case 'e':
        case 'b':
        case 't':
            return "i";
        case 'T':
            return "ii";
        case 'I':
        case 'o':
        case 'P':
        case '6':
        case 'M':
        case 'a':
        case 'U':
        case 'm':
        case 'u':
        case 'g':
        case 'A':
            return "o";
        case 'B':
            return "oi";
        case 'O':
            return "a";
        default:
            return nullptr;
    }
}

// Only the kinds 'i', 'o' and 'a' occur in EncoderArguments; any other letter never matches.
bool Matches(const BerArg& arg, char kind) {
    switch (kind) {
        case 'i':
            return std::holds_alternative<int>(arg.value());
        case 'o':
            return std::holds_alternative<std::span<const uint8_t>>(arg.value());
        case 'a':
            return std::holds_alternative<std::span<const int>>(arg.value());
    }
    return false;
}

// Checks the arguments of every character up to the first unknown one (which fails by itself
// when the call reaches it). With no unknown character the list must be used up exactly.
bool ArgumentsAgree(std::string_view format, std::initializer_list<BerArg> args) {
    auto arg = args.begin();
    for (char c : format) {
        const char* kinds = EncoderArguments(c);
        if (kinds == nullptr) return true;
        for (; *kinds != '\0'; ++kinds) {
            if (arg == args.end() || !Matches(*arg, *kinds)) return false;
            ++arg;
        }
    }
    // Leftover arguments also fail: "i" given two ints returns false here.
    return arg == args.end();
}

// Tag numbers up to 30 fit in the first octet. Larger ones add one octet per 7-bit group: 31 needs
// 1 group (2 octets), 200 needs 2 (3 octets), and the largest int needs 5 (6 octets).
size_t IdentifierSize(int tagNumber) {
    if (tagNumber <= 30) return 1;
    size_t groups = 0;
    for (unsigned v = static_cast<unsigned>(tagNumber); v != 0; v >>= 7) ++groups;
    return 1 + groups;
}

// Identifier octets of `tagNumber` with the class bits of `tagClass`; the tag must not be
// negative. Returns the count written into `out` (room for 6 octets).
size_t EncodeIdentifier(int tagNumber, uint8_t tagClass, uint8_t* out) {
    // Only the top three bits are kept (class and constructed). Example: tag 200 with class 0x80
    // gives 9F, then 81 (the high group 1 with its continuation bit), then 48 (the low group 72,
    // without the bit).
    tagClass &= 0xE0;
    if (tagNumber <= 30) {
        out[0] = static_cast<uint8_t>(tagClass | tagNumber);
        return 1;
    }
    size_t groups = IdentifierSize(tagNumber) - 1;
    out[0] = static_cast<uint8_t>(tagClass | 0x1F);
    unsigned v = static_cast<unsigned>(tagNumber);
    for (size_t i = groups; i > 0; --i) {
        uint8_t group = static_cast<uint8_t>(v & 0x7F);
        if (i != groups) group |= 0x80;
        out[i] = group;
        v >>= 7;
    }
    return 1 + groups;
}

// Minimal length octets (room for 5 octets in `out`).
size_t EncodeLength(size_t length, uint8_t* out) {
    // Long form: 0x80 plus the count of big-endian octets. 300 gives 82 01 2C. Lengths stay below
    // kMaxEncoding, so at most four octets follow.
    if (length < 0x80) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    size_t n = 0;
    for (size_t v = length; v != 0; v >>= 8) ++n;
    out[0] = static_cast<uint8_t>(0x80 | n);
    for (size_t i = 0; i < n; ++i) out[n - i] = static_cast<uint8_t>(length >> (8 * i));
    return 1 + n;
}

// Takes the four big-endian octets and drops leading sign octets, keeping at least one. For 128,
// 00 00 00 80 stops at 80, whose top bit would read as negative, so 00 80 is kept. -1 gives FF and
// 0 gives 00.
std::vector<uint8_t> IntegerContent(int value) {
    uint8_t octets[4];
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) octets[i] = static_cast<uint8_t>(u >> (24 - 8 * i));
    const uint8_t sign = value < 0 ? 0xFF : 0x00;
    size_t start = 0;
    while (start < 3 && octets[start] == sign) ++start;
    // Put one sign octet back when the first remaining octet's top bit says the other sign.
    if (start > 0 && ((octets[start] & 0x80) != 0) != (value < 0)) --start;
    return {octets + start, octets + 4};
}

// INTEGER content from hexadecimal digits taken two by two; an odd count has an implied leading
// zero digit. False for an empty text (an INTEGER has at least one octet) or a non-digit.
bool HexIntegerContent(std::span<const uint8_t> digits, std::vector<uint8_t>& content) {
    // "ABC" has an odd count (skip 1), so A lands in the low half of octet 0 and B and C fill
    // octet 1, giving 0A BC. The octets are taken as the digits give them; no leading octet is
    // removed.
    if (digits.empty()) return false;
    content.assign((digits.size() + 1) / 2, 0);
    const size_t skip = digits.size() % 2;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int v = HexDigitValue(static_cast<char>(digits[i]));
        if (v < 0) return false;
        const size_t digit = i + skip;
        content[digit / 2] |= static_cast<uint8_t>(digit % 2 == 0 ? v << 4 : v);
    }
    return true;
}

// BIT STRING content of `bits` bits held in exactly (bits + 7) / 8 octets: the unused-bits
// count, then the octets with the unused bits of the last one cleared.
bool BitStringContent(std::span<const uint8_t> octets, int bits, std::vector<uint8_t>& content) {
    // Example: 10 bits in 2 octets leaves 6 unused, so the last octet is masked with 0xC0. Zero
    // bits with no octets give the single content octet 00.
    if (bits < 0 || octets.size() != (static_cast<size_t>(bits) + 7) / 8) return false;
    const int unused = static_cast<int>(octets.size() * 8 - static_cast<size_t>(bits));
    content.assign(1, static_cast<uint8_t>(unused));
    content.insert(content.end(), octets.begin(), octets.end());
    if (!octets.empty()) content.back() &= static_cast<uint8_t>(0xFF << unused);
    return true;
}

// OBJECT IDENTIFIER content of 2 to 50 arcs: first arc 0 to 2, second 0 to 39, the rest not
// negative, each after the first pair in base 128.
bool OidContent(std::span<const int> arcs, std::vector<uint8_t>& content) {
    // The first two arcs share one octet (40 × first + second). In 1.2.840 that is 42, then 840 =
    // 6 × 128 + 72 becomes 86 48. A non-negative int needs at most five 7-bit groups, hence
    // groups[5].
    if (arcs.size() < 2 || arcs.size() > 50) return false;
    if (arcs[0] < 0 || arcs[0] > 2 || arcs[1] < 0 || arcs[1] > 39) return false;
    content.assign(1, static_cast<uint8_t>(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); ++i) {
        if (arcs[i] < 0) return false;
        uint8_t groups[5];
        size_t n = 0;
        unsigned v = static_cast<unsigned>(arcs[i]);
        do {
            groups[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 1) content.push_back(groups[--n] | 0x80);
        content.push_back(groups[0]);
    }
    return true;
}

// The universal tag of a string character's element; -1 for other characters.
int StringTag(char c) {
    // PutOne handles these characters before its switch, each with one octet argument; `6` and `M`
    // both give tag 20.
    switch (c) {
        case 'o':
            return 4;
        case 'P':
            return 19;
        case '6':
        case 'M':
            return 20;
        case 'a':
            return 22;
        case 'U':
            return 28;
        case 'm':
            return 30;
        default:
            return -1;
    }
}

// Hands out a call's arguments in order; their kinds were checked before the call began.
class ArgCursor {
  public:
    // Holds a reference to put's pointer, so each argument taken here stays consumed for the
    // following characters. ArgumentsAgree already checked the kinds, so these std::get calls find
    // the expected alternative.
    explicit ArgCursor(const BerArg*& next) : next_(next) {}
    int Int() { return std::get<int>((next_++)->value()); }
    std::span<const uint8_t> Octets() {
        return std::get<std::span<const uint8_t>>((next_++)->value());
    }
    std::span<const int> Arcs() { return std::get<std::span<const int>>((next_++)->value()); }

  private:
    const BerArg*& next_;
};

}  // namespace

// The buffer starts with kGrowth zero octets. length_, not buffer_.size(), marks how much of it is
// encoding.
BerEncoder::BerEncoder() : buffer_(kGrowth) {}

std::unique_ptr<BerEncoder> BerEncoder::create() {
    try {
        return std::make_unique<BerEncoder>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// While an element is open, writing continues at the innermost element's writePosition, past its
// reserved header gap; otherwise it continues at the end of the finished encoding.
size_t BerEncoder::WritePlace() const {
    return openElements_.empty() ? length_ : openElements_.back().writePosition;
}

// Only the innermost element moves. Its parent, or length_, advances when Close writes the
// finished element into it.
void BerEncoder::Advance(size_t count) {
    if (openElements_.empty()) {
        length_ += count;
    } else {
        openElements_.back().writePosition += count;
    }
}

// Compares count with kMaxEncoding - place rather than adding, so the check cannot wrap. Growth
// comes in whole kGrowth steps: a capacity of 8192 with need 10000 grows by 8192 to 16384. A
// failed resize returns false.
bool BerEncoder::EnsureRoom(size_t count) {
    size_t place = WritePlace();
    if (count > kMaxEncoding - place) return false;
    size_t need = place + count;
    if (need <= buffer_.size()) return true;
    size_t capacity = buffer_.size();
    capacity += (need - capacity + kGrowth - 1) / kGrowth * kGrowth;
    try {
        buffer_.resize(capacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The header array has room for up to 6 identifier octets and 5 length octets. The content size is
// checked against kMaxEncoding before its length is encoded.
int BerEncoder::WritePrimitive(int defaultTag, std::span<const uint8_t> content) {
    int tag = tagOverride_ != -1 ? tagOverride_ : defaultTag;
    if (tag < 0) return -1;
    uint8_t header[12];
    size_t headerSize = EncodeIdentifier(tag, callClass_, header);
    if (content.size() > kMaxEncoding) return -1;
    headerSize += EncodeLength(content.size(), header + headerSize);
    if (!EnsureRoom(headerSize + content.size())) return -1;
    uint8_t* out = buffer_.data() + WritePlace();
    std::memcpy(out, header, headerSize);
    if (!content.empty()) std::memcpy(out + headerSize, content.data(), content.size());
    Advance(headerSize + content.size());
    return static_cast<int>(headerSize + content.size());
}

// The new element's content begins right after the gap, so contentStart equals writePosition until
// something is written. The parent's writePosition does not move until this element closes.
bool BerEncoder::Open(int tagNumber) {
    int tag = tagOverride_ != -1 ? tagOverride_ : tagNumber;
    if (tag < 0) return false;
    // Room for the identifier and up to five length octets, filled in when the element closes.
    size_t reserve = 6 + IdentifierSize(tag);
    if (!EnsureRoom(reserve)) return false;
    size_t start = WritePlace() + reserve;
    try {
        openElements_.push_back({tag, callClass_, start, start});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The header goes to the start of the gap, at the parent's write place. The content then slides
// down over the rest of the gap; the regions overlap, hence memmove. Only the header size is
// returned, because the content octets were counted when they were written. The ')' bits 0xA0 are
// ORed with the class stored at Open.
int BerEncoder::Close(uint8_t constructedBits) {
    if (openElements_.empty()) return -1;
    OpenElement element = openElements_.back();
    openElements_.pop_back();
    size_t contentSize = element.writePosition - element.contentStart;
    uint8_t header[12];
    size_t headerSize =
        EncodeIdentifier(element.tagNumber, element.tagClass | constructedBits, header);
    headerSize += EncodeLength(contentSize, header + headerSize);
    uint8_t* out = buffer_.data() + WritePlace();
    // The reserve in front of the content is at least as long as the header.
    std::memmove(out + headerSize, buffer_.data() + element.contentStart, contentSize);
    std::memcpy(out, header, headerSize);
    Advance(headerSize + contentSize);
    return static_cast<int>(headerSize);
}

// No identifier or length is added, so a pending tag override has no effect on these octets.
int BerEncoder::WriteOctets(std::span<const uint8_t> octets) {
    if (!EnsureRoom(octets.size())) return -1;
    if (!octets.empty()) std::memcpy(buffer_.data() + WritePlace(), octets.data(), octets.size());
    Advance(octets.size());
    return static_cast<int>(octets.size());
}

// pending_ makes put skip its reset after this character, so the override reaches the next element
// only. The override itself adds no octets.
int BerEncoder::SetOverride(int tagNumber) {
    tagOverride_ = tagNumber;
    pending_ = 1;
    return 0;
}

// Each case returns the octets it added, 0 for Open and SetOverride, or -1.
int BerEncoder::PutOne(char c, const BerArg*& arg) {
    ArgCursor next(arg);
    if (int tag = StringTag(c); tag >= 0) return WritePrimitive(tag, next.Octets());
    std::vector<uint8_t> content;
    switch (c) {
        case '{':
            return Open(16) ? 0 : -1;
        case '[':
            return Open(17) ? 0 : -1;
        case '(': {
            const int tag = next.Int();
            // -1 is refused because it is the value that means no override. When an override is
            // set, Open uses it instead of this tag.
            return tag != -1 && Open(tag) ? 0 : -1;
        }
        case '}':
        case ']':
            return Close(0x20);
        case ')':
            return Close(0xA0);
        case 'i':
            return WritePrimitive(2, IntegerContent(next.Int()));
        case 'e':
            return WritePrimitive(10, IntegerContent(next.Int()));
        case 'b': {
            // Any non-zero int becomes 0xFF, the DER encoding of TRUE.
            const uint8_t value = next.Int() != 0 ? 0xFF : 0x00;
            return WritePrimitive(1, std::span<const uint8_t>(&value, 1));
        }
        case 'n':
            return WritePrimitive(5, {});
        case 'I':
            return HexIntegerContent(next.Octets(), content) ? WritePrimitive(2, content) : -1;
        case 'u':
        case 'g': {
            // The text ends at its first zero octet.
            std::span<const uint8_t> text = next.Octets();
            auto end = std::find(text.begin(), text.end(), uint8_t{0});
            return WritePrimitive(c == 'u' ? 23 : 24, text.first(end - text.begin()));
        }
        case 'B': {
            std::span<const uint8_t> octets = next.Octets();
            const int bits = next.Int();
            return BitStringContent(octets, bits, content) ? WritePrimitive(3, content) : -1;
        }
        case 'O':
            return OidContent(next.Arcs(), content) ? WritePrimitive(6, content) : -1;
        case 'A':
            return WriteOctets(next.Octets());
        case 'T': {
            const int tag = next.Int();
            // EncodeIdentifier later keeps only the top three bits. For example, "To" with 3 and
            // 0x80 gives identifier 83.
            callClass_ = static_cast<uint8_t>(next.Int() & 0xFF);
            return SetOverride(tag);
        }
        case 't':
            return SetOverride(next.Int());
        default:
            return -1;
    }
}

// callClass_ starts at 0 in every call. An override set by the last character of a call is not
// cleared, so it still applies to the first element of the next call, with class 0 unless `T` sets
// it again.
int BerEncoder::put(std::string_view format, std::initializer_list<BerArg> args) {
    if (!ArgumentsAgree(format, args)) return -1;
    callClass_ = 0;
    const BerArg* arg = args.begin();
    size_t added = 0;
    for (char c : format) {
        int result;
        try {
            result = PutOne(c, arg);
        } catch (const std::bad_alloc&) {
            // Allocation failures, such as those of the content vectors, end the call like any
            // other failure.
            result = -1;
        }
        if (result < 0) return -1;
        added += static_cast<size_t>(result);
        // An override set by `T` or `t` reaches exactly the next element.
        if (pending_ != 0) {
            pending_ = 0;
        } else {
            tagOverride_ = -1;
            callClass_ = 0;
        }
    }
    // The sum is capped at INT_MAX to fit the return type.
    return static_cast<int>(std::min<size_t>(added, INT_MAX));
}

// ---------------------------------------------------------------------------------------------

namespace {

// The outputs each decoder character fills, one letter per output: "i" an int, "c" an octet,
// "v" an octet vector, "s" a string, "a" an arc vector, "b" a caller's text buffer. Null for a
// character the decoder does not know.
const char* DecoderOutputs(char c) {
    // The letters follow GetOne's order: `B` fills the vector before the bit count, and `t` fills
    // the tag number before the class.
    switch (c) {
        case '{':
        case '[':
        case '(':
        case 'n':
        case '}':
        case ']':
        case ')':
        case 'x':
            return "";
        case 'o':
        case '6':
        case '$':
            return "v";
        case 'a':
        case 'I':
            return "s";
        case 'B':
            return "vi";
        case 'O':
            return "a";
        case 'i':
        case 'e':
            return "i";
        case 'b':
            return "c";
        case 'u':
        case 'g':
            return "b";
        case 't':
            return "ic";
        default:
            return nullptr;
    }
}

// Null pointers are rejected here, so GetOne can dereference every pointer output. A span buffer
// is checked later, by its size in GetTime.
template <typename T>
bool HoldsTarget(const BerOut::Value& v) {
    return std::holds_alternative<T>(v) && std::get<T>(v) != nullptr;
}

bool Matches(const BerOut& out, char kind) {
    const BerOut::Value& v = out.value();
    switch (kind) {
        case 'i':
            return HoldsTarget<int*>(v);
        case 'c':
            return HoldsTarget<uint8_t*>(v);
        case 'v':
            return HoldsTarget<std::vector<uint8_t>*>(v);
        case 's':
            return HoldsTarget<std::string*>(v);
        case 'a':
            return HoldsTarget<std::vector<int>*>(v);
        case 'b':
            return std::holds_alternative<std::span<char>>(v);
    }
    return false;
}

bool OutputsAgree(std::string_view format, std::initializer_list<BerOut> outs) {
    auto out = outs.begin();
    for (char c : format) {
        const char* kinds = DecoderOutputs(c);
        if (kinds == nullptr) return true;
        for (; *kinds != '\0'; ++kinds) {
            if (out == outs.end() || !Matches(*out, *kinds)) return false;
            ++out;
        }
    }
    return out == outs.end();
}

template <typename T>
T Next(const BerOut*& out) {
    // Advances get's shared pointer, so each output is used once and in order.
    return std::get<T>((out++)->value());
}

// kEndOfInput is given only where a header is due and no octet remains, so a caller can tell the
// end of a list from a malformed element.
constexpr int kFailed = -1;
constexpr int kEndOfInput = -2;

}  // namespace

// Works on a copy, so the caller's data need not outlive the decoder.
BerDecoder::BerDecoder(std::span<const uint8_t> data) : data_(data.begin(), data.end()) {}

std::unique_ptr<BerDecoder> BerDecoder::create(std::span<const uint8_t> data) {
    try {
        return std::make_unique<BerDecoder>(data);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Each header or tag read starts afresh at position_ over the unread octets.
DerReader BerDecoder::Rest() const {
    return DerReader(std::span<const uint8_t>(data_).subspan(position_));
}

// Moves past the identifier and length only; the content is left for the caller.
int BerDecoder::ReadHeader(DerHeader& header) {
    if (position_ >= data_.size()) return kEndOfInput;
    if (!Rest().PeekHeader(header)) return kFailed;
    position_ += header.headerLength;
    return 0;
}

// Sets `content` to the next `length` octets, or to what is left when fewer remain (false).
bool BerDecoder::TakeContent(size_t length, std::span<const uint8_t>& content) {
    // position_ moves past whatever was taken even when it falls short, so a short element leaves
    // the decoder at the end of its input.
    size_t available = std::min(length, data_.size() - position_);
    content = std::span<const uint8_t>(data_.data() + position_, available);
    position_ += available;
    return available == length;
}

// The Tag value carries the class bits in its top octet and the number under kTagNumberMask.
// position_ does not move.
int BerDecoder::PeekTag(int& tagNumber, uint8_t& tagClass) {
    if (position_ >= data_.size()) return kEndOfInput;
    Tag tag = 0;
    if (!Rest().PeekTag(tag)) return kFailed;
    tagNumber = static_cast<int>(tag & kTagNumberMask);
    tagClass = static_cast<uint8_t>(tag >> 24);
    return 0;
}

// Copies from the element's first identifier octet to the end of its content. A short element
// copies what remains and fails.
int BerDecoder::GetWhole(std::vector<uint8_t>& element) {
    size_t start = position_;
    DerHeader header;
    int result = ReadHeader(header);
    if (result != 0) return result;
    std::span<const uint8_t> content;
    bool whole = TakeContent(header.contentLength, content);
    element.assign(data_.begin() + static_cast<std::ptrdiff_t>(start),
                   data_.begin() + static_cast<std::ptrdiff_t>(position_));
    return whole ? 0 : kFailed;
}

int BerDecoder::GetOctets(size_t length, std::vector<uint8_t>& target) {
    std::span<const uint8_t> content;
    bool whole = TakeContent(length, content);
    target.assign(content.begin(), content.end());
    return whole ? 0 : kFailed;
}

int BerDecoder::GetText(size_t length, std::string& target) {
    std::span<const uint8_t> content;
    bool whole = TakeContent(length, content);
    target.assign(content.begin(), content.end());
    return whole ? 0 : kFailed;
}

int BerDecoder::GetHexDigits(size_t length, std::string& target) {
    std::span<const uint8_t> content;
    bool whole = TakeContent(length, content);
    target = HexEncode(content);
    // Leading zero octets are handed over as they stand (signature values keep them), but an
    // INTEGER has at least one octet.
    return whole && length > 0 ? 0 : kFailed;
}

// Bit count = 8 × octets − unused: 2 octets with 6 unused bits give 10.
int BerDecoder::GetBitString(size_t length, std::vector<uint8_t>& target, int& bits) {
    std::span<const uint8_t> content, octets;
    int unused = 0;
    if (!TakeContent(length, content) || !BitStringContent(content, octets, unused)) {
        return kFailed;
    }
    target.assign(octets.begin(), octets.end());
    bits = static_cast<int>(target.size() * 8) - unused;
    return 0;
}

// Arcs are parsed into a local vector, so the caller's vector is left untouched on every failure,
// including more than kMaxArcs arcs.
int BerDecoder::GetOid(size_t length, std::vector<int>& arcs) {
    std::span<const uint8_t> content;
    std::vector<int> read;
    if (!TakeContent(length, content) || !OidArcs(content, read)) return kFailed;
    if (read.size() > kMaxArcs) return kFailed;
    arcs = std::move(read);
    return 0;
}

// A length over 4 fails before any content is taken, so position_ stays just after the header. The
// accumulator starts as all ones for a negative first octet: FF 7F becomes 0xFFFFFF7F, which is
// -129.
int BerDecoder::GetInt(size_t length, int& target) {
    std::span<const uint8_t> content;
    if (length > 4 || !TakeContent(length, content) || !IsMinimalInteger(content)) {
        return kFailed;
    }
    uint32_t value = (content[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint8_t octet : content) value = (value << 8) | octet;
    target = static_cast<int>(value);
    return 0;
}

int BerDecoder::GetBoolean(size_t length, uint8_t& target) {
    std::span<const uint8_t> content;
    if (!TakeContent(length, content) || !IsBooleanContent(content)) return kFailed;
    target = content[0];
    return 0;
}

// A 16-character buffer holds at most 15 content octets.
int BerDecoder::GetTime(size_t length, std::span<char> buffer) {
    std::span<const uint8_t> content;
    if (!TakeContent(length, content)) return kFailed;
    // The content and its terminating zero must fit the caller's buffer.
    if (content.size() >= buffer.size()) return kFailed;
    std::copy(content.begin(), content.end(), buffer.begin());
    buffer[content.size()] = '\0';
    return 0;
}

// The closing characters read nothing: the decoder does not track where elements end. `t` and `$`
// are handled before any header is read, because `t` must not consume anything and `$` needs the
// element's starting position.
int BerDecoder::GetOne(char c, const BerOut*& out) {
    if (DecoderOutputs(c) == nullptr) return kFailed;
    switch (c) {
        case '}':
        case ']':
        case ')':
            return 0;
        case 't': {
            int* tagNumber = Next<int*>(out);
            return PeekTag(*tagNumber, *Next<uint8_t*>(out));
        }
        case '$':
            return GetWhole(*Next<std::vector<uint8_t>*>(out));
        default:
            break;
    }

    DerHeader header;
    if (int result = ReadHeader(header); result != 0) return result;
    const size_t length = header.contentLength;
    std::span<const uint8_t> skipped;
    switch (c) {
        case '{':
        case '[':
        case '(':
        case 'n':
            // Only the header is read, but the element it announces must fit the input.
            return length <= data_.size() - position_ ? 0 : kFailed;
        case 'x':
            return TakeContent(length, skipped) ? 0 : kFailed;
        case 'o':
        case '6':
            return GetOctets(length, *Next<std::vector<uint8_t>*>(out));
        case 'a':
            return GetText(length, *Next<std::string*>(out));
        case 'I':
            return GetHexDigits(length, *Next<std::string*>(out));
        case 'B': {
            std::vector<uint8_t>* target = Next<std::vector<uint8_t>*>(out);
            return GetBitString(length, *target, *Next<int*>(out));
        }
        case 'O':
            return GetOid(length, *Next<std::vector<int>*>(out));
        case 'i':
        case 'e':
            return GetInt(length, *Next<int*>(out));
        case 'b':
            return GetBoolean(length, *Next<uint8_t*>(out));
        case 'u':
        case 'g':
            return GetTime(length, Next<std::span<char>>(out));
        default:
            return kFailed;
    }
}

// The first non-zero result ends the call, passing -2 through unchanged so that reading a list of
// unknown length can stop at end of input.
int BerDecoder::get(std::string_view format, std::initializer_list<BerOut> outs) {
    if (!OutputsAgree(format, outs)) return kFailed;
    const BerOut* out = outs.begin();
    for (char c : format) {
        int result;
        try {
            result = GetOne(c, out);
        } catch (const std::bad_alloc&) {
            result = kFailed;
        }
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace quilmark::der
