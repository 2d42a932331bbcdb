#pragma once
// A bounded cursor over DER that comes from outside: pages, keys and certificates. Every read
// takes from the span the reader was given and nothing beyond it; every element it takes must
// carry the tag the caller names and be strict DER (definite, minimal lengths that fit the
// input, minimal tag numbers). A function that fails returns false and leaves the reader where
// it was, so a caller checks each result at once and gives up on the first false.
//
// A reader made with DerReader::Ber reads BER as RFC 5652 messages may come (for example from a
// streaming signer): constructed elements may have the indefinite length (content up to the
// end-of-contents octets 00 00) and lengths need not be minimal. Readers it hands out for
// contents read the same way. Tags stay strict in both modes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilmark::der {

// An element's identifier in one value: the class and constructed bits of the identifier octet
// in the top octet, the tag number in the low 29 bits.
using Tag = uint32_t;

inline constexpr Tag kConstructed = 0x20u << 24;
inline constexpr Tag kUniversal = 0x00u << 24;
inline constexpr Tag kApplication = 0x40u << 24;
inline constexpr Tag kContextSpecific = 0x80u << 24;
inline constexpr Tag kPrivate = 0xC0u << 24;
inline constexpr Tag kClassMask = 0xC0u << 24;
inline constexpr Tag kTagNumberMask = (1u << 29) - 1;

// The universal tags the service reads.
inline constexpr Tag kBoolean = 1;
inline constexpr Tag kInteger = 2;
inline constexpr Tag kBitString = 3;
inline constexpr Tag kOctetString = 4;
inline constexpr Tag kNull = 5;
inline constexpr Tag kOid = 6;
inline constexpr Tag kEnumerated = 10;
inline constexpr Tag kUtf8String = 12;
inline constexpr Tag kSequence = 16 | kConstructed;
inline constexpr Tag kSet = 17 | kConstructed;
inline constexpr Tag kPrintableString = 19;
inline constexpr Tag kTeletexString = 20;
inline constexpr Tag kIa5String = 22;
inline constexpr Tag kUtcTime = 23;
inline constexpr Tag kGeneralizedTime = 24;
inline constexpr Tag kBmpString = 30;

// [n] with constructed content (an EXPLICIT tag, or an IMPLICIT SET or SEQUENCE).
constexpr Tag ContextConstructed(uint32_t number) {
    return kContextSpecific | kConstructed | (number & kTagNumberMask);
}
// [n] with primitive content (an IMPLICIT string or integer).
constexpr Tag ContextPrimitive(uint32_t number) {
    return kContextSpecific | (number & kTagNumberMask);
}

// One element as it stands in the input.
struct DerElement {
    Tag tag = 0;
    std::span<const uint8_t> whole;  // identifier, length, content and end-of-contents octets
    size_t headerLength = 0;         // identifier and length octets
    size_t trailerLength = 0;        // 2 for an indefinite length (the octets 00 00), else 0

    std::span<const uint8_t> content() const {
        return whole.subspan(headerLength, whole.size() - headerLength - trailerLength);
    }
    bool indefinite() const { return trailerLength != 0; }
};

// The identifier and length octets of an element, read without its content.
struct DerHeader {
    Tag tag = 0;
    size_t headerLength = 0;   // identifier and length octets
    size_t contentLength = 0;  // as the length octets say; 0 for an indefinite length
    bool indefinite = false;   // the length octet 0x80 (a BER reader only)
};

class DerReader {
  public:
    DerReader() = default;
    explicit DerReader(std::span<const uint8_t> data) : data_(data) {}
    // A reader that also takes indefinite and non-minimal lengths (see above).
    static DerReader Ber(std::span<const uint8_t> data) {
        DerReader reader(data);
        reader.ber_ = true;
        return reader;
    }
    // Whether this reader takes BER lengths.
    bool ber() const { return ber_; }

    // The octets not read yet.
    std::span<const uint8_t> Remaining() const { return data_; }
    // The number of octets not read yet.
    size_t size() const { return data_.size(); }
    // True when every octet has been read.
    bool empty() const { return data_.empty(); }

    // --- Octets -------------------------------------------------------------------------------

    // Takes the next `count` octets; false when fewer remain.
    bool GetBytes(size_t count, std::span<const uint8_t>& out);
    // Steps over the next `count` octets; false when fewer remain.
    bool Skip(size_t count);
    // Takes one octet; false at the end.
    bool GetU8(uint8_t& out);
    // Takes the octets before the next `delimiter` and steps over the delimiter; false when no
    // delimiter remains.
    bool GetUntil(uint8_t delimiter, std::span<const uint8_t>& out);

    // --- Elements -----------------------------------------------------------------------------

    // The tag of the next element, without taking it; false at the end or on a malformed
    // identifier.
    bool PeekTag(Tag& tag) const;
    // True when the next element's identifier is well formed and carries `tag`.
    bool NextIs(Tag tag) const;
    // The identifier and length of the next element, without taking them and without asking
    // whether its content is there: for a caller that hands out what a cut-off element holds.
    // False at the end or on malformed identifier or length octets.
    bool PeekHeader(DerHeader& header) const;

    // Takes the next element whatever its tag.
    bool GetAnyElement(DerElement& element);
    // Takes the next element, which must carry `tag`.
    bool GetElement(Tag tag, DerElement& element);
    // Takes the next element, which must carry `tag`; `whole` gets all of its octets.
    bool GetElement(Tag tag, std::span<const uint8_t>& whole);
    // Takes the next element, which must carry `tag`; `content` gets its content octets.
    bool GetAsn1(Tag tag, std::span<const uint8_t>& content);
    // Takes the next element, which must carry `tag`; `content` reads its content octets.
    bool GetAsn1(Tag tag, DerReader& content);
    // Steps over the next element, which must carry `tag`.
    bool SkipAsn1(Tag tag);

    // When the next element carries `tag`, takes it into `content` and sets `present`;
    // otherwise takes nothing and clears `present`. False only when an element carrying `tag`
    // is there but malformed (an unreadable identifier counts as absent; the next read fails).
    bool GetOptionalAsn1(Tag tag, DerReader& content, bool& present);
    // Steps over the next element when it carries `tag`; false as for GetOptionalAsn1.
    bool SkipOptionalAsn1(Tag tag);

    // --- Typed elements -----------------------------------------------------------------------

    // An INTEGER that is minimally encoded, not negative and below 2^64.
    bool GetUint64(uint64_t& value);
    // The magnitude of a minimally encoded, non-negative INTEGER, most significant octet first:
    // its content without the 00 octet that keeps the sign positive (zero reads as one 00).
    bool GetUnsignedInteger(std::span<const uint8_t>& magnitude);
    // A BOOLEAN (one content octet, 00 or FF).
    bool GetBool(bool& value);
    // An OBJECT IDENTIFIER's content octets, checked: not empty, every subidentifier minimal
    // and complete.
    bool GetOid(std::span<const uint8_t>& content);
    // An OBJECT IDENTIFIER as its arcs (each below 2^31).
    bool GetOid(std::vector<int>& arcs);
    // An OCTET STRING's content. A BER reader also takes the constructed form, whose pieces are
    // joined into `joined`; `content` then views `joined`, else the input.
    bool GetOctetString(std::span<const uint8_t>& content, std::vector<uint8_t>& joined);
    // A BIT STRING: the octets after the unused-bits count, and that count (0 to 7, 0 when
    // there are no octets, the unused bits of the last octet zero).
    bool GetBitString(std::span<const uint8_t>& octets, int& unusedBits);

  private:
    DerReader Child(std::span<const uint8_t> data) const {
        DerReader child(data);
        child.ber_ = ber_;
        return child;
    }

    std::span<const uint8_t> data_;
    bool ber_ = false;
};

// The arcs of an OBJECT IDENTIFIER's content octets (each arc below 2^31); false for content
// that GetOid would refuse.
bool OidArcs(std::span<const uint8_t> content, std::vector<int>& arcs);

// True when `content` is an INTEGER's content in the minimal form DER requires.
bool IsMinimalInteger(std::span<const uint8_t> content);

// True when `content` is a BOOLEAN's content: one octet, 00 or FF.
bool IsBooleanContent(std::span<const uint8_t> content);

// A BIT STRING's content split into the octets after the unused-bits count and that count;
// false for content GetBitString would refuse.
bool BitStringContent(std::span<const uint8_t> content, std::span<const uint8_t>& octets,
                      int& unusedBits);

}  // namespace quilmark::der
