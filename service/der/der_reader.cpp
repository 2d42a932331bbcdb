#include "service/der/der_reader.h"

#include <algorithm>
#include <climits>

namespace quilmark::der {

namespace {

// The identifier at the start of `in`: its tag and the number of identifier octets. Tag
// numbers above 30 take the high form with minimal base-128 groups, lower ones the one-octet
// form.
bool ParseIdentifier(std::span<const uint8_t> in, Tag& tag, size_t& octets) {
    if (in.empty()) return false;
    const uint8_t first = in[0];
    const Tag classBits = static_cast<Tag>(first & 0xE0) << 24;
    if ((first & 0x1F) != 0x1F) {
        tag = classBits | (first & 0x1F);
        octets = 1;
        return true;
    }
    uint32_t number = 0;
    for (size_t i = 1; i < in.size(); ++i) {
        const uint8_t group = in[i];
        if (i == 1 && group == 0x80) return false;  // a leading zero group
        if (number > (kTagNumberMask >> 7)) return false;
        number = (number << 7) | (group & 0x7F);
        if ((group & 0x80) == 0) {
            if (number < 0x1F) return false;  // belongs in the one-octet form
            tag = classBits | number;
            octets = i + 1;
            return true;
        }
    }
    return false;  // cut off
}

// How deep indefinite-length elements may nest; far more than any message the service reads,
// and it bounds the recursion on hostile input.
constexpr int kMaxIndefiniteDepth = 32;

// The length at the start of `in`: the short form below 128, else up to four length octets, in
// DER the fewest without a leading zero. Lengths of more than four octets exceed anything the
// service reads. `indefinite` is set for the octet 0x80, which only BER allows.
bool ParseLength(std::span<const uint8_t> in, bool ber, size_t& length, size_t& octets,
                 bool& indefinite) {
    indefinite = false;
    if (in.empty()) return false;
    const uint8_t first = in[0];
    if (first < 0x80) {
        length = first;
        octets = 1;
        return true;
    }
    const size_t count = first & 0x7F;
    if (count == 0) {
        if (!ber) return false;
        indefinite = true;
        length = 0;
        octets = 1;
        return true;
    }
    if (count > 4 || in.size() - 1 < count) return false;
    if (!ber && in[1] == 0x00) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | in[1 + i];
    if (!ber && value < 0x80) return false;
    length = static_cast<size_t>(value);
    octets = 1 + count;
    return true;
}

// The identifier and length octets at the start of `in`. An indefinite length (BER only) is
// taken for constructed elements only.
bool ParseHeader(std::span<const uint8_t> in, bool ber, DerHeader& header) {
    Tag tag = 0;
    size_t idOctets = 0, lengthOctets = 0, length = 0;
    bool indefinite = false;
    if (!ParseIdentifier(in, tag, idOctets)) return false;
    if (!ParseLength(in.subspan(idOctets), ber, length, lengthOctets, indefinite)) return false;
    if (indefinite && (tag & kConstructed) == 0) return false;
    header.tag = tag;
    header.headerLength = idOctets + lengthOctets;
    header.contentLength = length;
    header.indefinite = indefinite;
    return true;
}

// The element at the start of `in`, which must fit inside it. An indefinite length (BER only,
// constructed elements only) runs over the elements inside up to the end-of-contents octets.
bool ParseElement(std::span<const uint8_t> in, bool ber, int depth, DerElement& element) {
    DerHeader parsed;
    if (!ParseHeader(in, ber, parsed)) return false;
    const Tag tag = parsed.tag;
    const size_t header = parsed.headerLength;
    const size_t length = parsed.contentLength;
    if (parsed.indefinite) {
        if (depth >= kMaxIndefiniteDepth) return false;
        size_t at = header;
        for (;;) {
            std::span<const uint8_t> rest = in.subspan(at);
            if (rest.size() >= 2 && rest[0] == 0x00 && rest[1] == 0x00) break;
            DerElement inner;
            if (!ParseElement(rest, ber, depth + 1, inner)) return false;
            at += inner.whole.size();
        }
        element.tag = tag;
        element.whole = in.first(at + 2);
        element.headerLength = header;
        element.trailerLength = 2;
        return true;
    }
    if (in.size() - header < length) return false;
    element.tag = tag;
    element.whole = in.first(header + length);
    element.headerLength = header;
    element.trailerLength = 0;
    return true;
}

// Subidentifiers of an OBJECT IDENTIFIER's content: minimal (no leading 0x80 group) and
// complete; each value below 2^31 is handed to `take`.
template <typename Take>
bool ForEachSubidentifier(std::span<const uint8_t> content, Take take) {
    if (content.empty()) return false;
    uint64_t value = 0;
    bool started = false;
    for (uint8_t octet : content) {
        if (!started && octet == 0x80) return false;
        started = true;
        value = (value << 7) | (octet & 0x7F);
        if (value > INT_MAX) return false;
        if ((octet & 0x80) == 0) {
            take(static_cast<uint32_t>(value));
            value = 0;
            started = false;
        }
    }
    return !started;
}

}  // namespace

bool IsMinimalInteger(std::span<const uint8_t> content) {
    if (content.empty()) return false;
    if (content.size() == 1) return true;
    // Nine leading bits all equal: the first octet only repeats the sign.
    if (content[0] == 0x00 && (content[1] & 0x80) == 0) return false;
    if (content[0] == 0xFF && (content[1] & 0x80) != 0) return false;
    return true;
}

bool IsBooleanContent(std::span<const uint8_t> content) {
    return content.size() == 1 && (content[0] == 0x00 || content[0] == 0xFF);
}

bool BitStringContent(std::span<const uint8_t> content, std::span<const uint8_t>& octets,
                      int& unusedBits) {
    if (content.empty()) return false;
    const uint8_t unused = content[0];
    if (unused > 7) return false;
    std::span<const uint8_t> bits = content.subspan(1);
    if (bits.empty() && unused != 0) return false;
    // DER sets the unused bits of the last octet to zero.
    if (!bits.empty() && (bits.back() & ((1u << unused) - 1)) != 0) return false;
    octets = bits;
    unusedBits = unused;
    return true;
}

bool OidArcs(std::span<const uint8_t> content, std::vector<int>& arcs) {
    std::vector<int> out;
    const bool ok = ForEachSubidentifier(content, [&out](uint32_t value) {
        if (out.empty()) {
            // The first subidentifier packs two arcs: 40 x + y, x from 0 to 2.
            const uint32_t first = value < 80 ? value / 40 : 2;
            out.push_back(static_cast<int>(first));
            out.push_back(static_cast<int>(value - 40 * first));
        } else {
            out.push_back(static_cast<int>(value));
        }
    });
    if (!ok) return false;
    arcs = std::move(out);
    return true;
}

bool DerReader::GetBytes(size_t count, std::span<const uint8_t>& out) {
    if (data_.size() < count) return false;
    out = data_.first(count);
    data_ = data_.subspan(count);
    return true;
}

bool DerReader::Skip(size_t count) {
    std::span<const uint8_t> ignored;
    return GetBytes(count, ignored);
}

bool DerReader::GetU8(uint8_t& out) {
    if (data_.empty()) return false;
    out = data_[0];
    data_ = data_.subspan(1);
    return true;
}

bool DerReader::GetUntil(uint8_t delimiter, std::span<const uint8_t>& out) {
    auto at = std::find(data_.begin(), data_.end(), delimiter);
    if (at == data_.end()) return false;
    const size_t count = static_cast<size_t>(at - data_.begin());
    out = data_.first(count);
    data_ = data_.subspan(count + 1);
    return true;
}

bool DerReader::PeekTag(Tag& tag) const {
    size_t octets = 0;
    return ParseIdentifier(data_, tag, octets);
}

bool DerReader::NextIs(Tag tag) const {
    Tag next = 0;
    return PeekTag(next) && next == tag;
}

bool DerReader::PeekHeader(DerHeader& header) const {
    return ParseHeader(data_, ber_, header);
}

bool DerReader::GetAnyElement(DerElement& element) {
    DerElement parsed;
    if (!ParseElement(data_, ber_, 0, parsed)) return false;
    data_ = data_.subspan(parsed.whole.size());
    element = parsed;
    return true;
}

bool DerReader::GetElement(Tag tag, DerElement& element) {
    DerElement parsed;
    if (!ParseElement(data_, ber_, 0, parsed) || parsed.tag != tag) return false;
    data_ = data_.subspan(parsed.whole.size());
    element = parsed;
    return true;
}

bool DerReader::GetElement(Tag tag, std::span<const uint8_t>& whole) {
    DerElement element;
    if (!GetElement(tag, element)) return false;
    whole = element.whole;
    return true;
}

bool DerReader::GetAsn1(Tag tag, std::span<const uint8_t>& content) {
    DerElement element;
    if (!GetElement(tag, element)) return false;
    content = element.content();
    return true;
}

bool DerReader::GetAsn1(Tag tag, DerReader& content) {
    std::span<const uint8_t> octets;
    if (!GetAsn1(tag, octets)) return false;
    content = Child(octets);
    return true;
}

bool DerReader::SkipAsn1(Tag tag) {
    DerElement ignored;
    return GetElement(tag, ignored);
}

bool DerReader::GetOptionalAsn1(Tag tag, DerReader& content, bool& present) {
    if (!NextIs(tag)) {
        present = false;
        return true;
    }
    if (!GetAsn1(tag, content)) return false;
    present = true;
    return true;
}

bool DerReader::SkipOptionalAsn1(Tag tag) {
    DerReader ignored;
    bool present = false;
    return GetOptionalAsn1(tag, ignored, present);
}

bool DerReader::GetUnsignedInteger(std::span<const uint8_t>& magnitude) {
    DerReader copy = *this;
    std::span<const uint8_t> content;
    if (!copy.GetAsn1(kInteger, content) || !IsMinimalInteger(content)) return false;
    if ((content[0] & 0x80) != 0) return false;  // negative
    if (content.size() > 1 && content[0] == 0x00) content = content.subspan(1);
    magnitude = content;
    *this = copy;
    return true;
}

bool DerReader::GetUint64(uint64_t& value) {
    DerReader copy = *this;
    std::span<const uint8_t> magnitude;
    if (!copy.GetUnsignedInteger(magnitude) || magnitude.size() > 8) return false;
    uint64_t result = 0;
    for (uint8_t octet : magnitude) result = (result << 8) | octet;
    value = result;
    *this = copy;
    return true;
}

bool DerReader::GetBool(bool& value) {
    DerReader copy = *this;
    std::span<const uint8_t> content;
    if (!copy.GetAsn1(kBoolean, content) || !IsBooleanContent(content)) return false;
    value = content[0] == 0xFF;
    *this = copy;
    return true;
}

bool DerReader::GetOid(std::span<const uint8_t>& content) {
    DerReader copy = *this;
    std::span<const uint8_t> octets;
    if (!copy.GetAsn1(kOid, octets)) return false;
    if (!ForEachSubidentifier(octets, [](uint32_t) {})) return false;
    content = octets;
    *this = copy;
    return true;
}

bool DerReader::GetOid(std::vector<int>& arcs) {
    DerReader copy = *this;
    std::span<const uint8_t> content;
    if (!copy.GetAsn1(kOid, content) || !OidArcs(content, arcs)) return false;
    *this = copy;
    return true;
}

namespace {

// Appends the content of the OCTET STRING at the reader, primitive or constructed, to `out`.
bool AppendOctetString(DerReader& reader, std::vector<uint8_t>& out, int depth) {
    std::span<const uint8_t> content;
    if (reader.GetAsn1(kOctetString, content)) {
        out.insert(out.end(), content.begin(), content.end());
        return true;
    }
    DerReader pieces;
    if (depth >= kMaxIndefiniteDepth || !reader.GetAsn1(kOctetString | kConstructed, pieces)) {
        return false;
    }
    while (!pieces.empty()) {
        if (!AppendOctetString(pieces, out, depth + 1)) return false;
    }
    return true;
}

}  // namespace

bool DerReader::GetOctetString(std::span<const uint8_t>& content, std::vector<uint8_t>& joined) {
    if (!ber_ || !NextIs(kOctetString | kConstructed)) return GetAsn1(kOctetString, content);
    DerReader copy = *this;
    std::vector<uint8_t> out;
    if (!AppendOctetString(copy, out, 0)) return false;
    joined = std::move(out);
    content = joined;
    *this = copy;
    return true;
}

bool DerReader::GetBitString(std::span<const uint8_t>& octets, int& unusedBits) {
    DerReader copy = *this;
    std::span<const uint8_t> content;
    if (!copy.GetAsn1(kBitString, content) || !BitStringContent(content, octets, unusedBits)) {
        return false;
    }
    *this = copy;
    return true;
}

}  // namespace quilmark::der
