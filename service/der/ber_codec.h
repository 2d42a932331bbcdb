#pragma once
// The DER writer and the positional DER reader, both driven by short format texts in the manner
// of a formatted print and scan ("{O(o)}", "{II}"). Neither knows any ASN.1 module: the format
// text is the whole description of the structure.
//
// The arguments of a format text travel as a typed list. Before a call writes or reads anything,
// every character's arguments are checked against the list: a missing, surplus or wrongly typed
// argument fails the call (-1) with nothing done.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/common/octets.h"
#include "service/der/der_reader.h"

namespace quilmark::der {

// One argument of BerEncoder::put: an int (tag numbers, integer values, bit counts), an octet
// run (contents, texts, hexadecimal digits, ready-made encodings) or the arcs of an identifier.
// It refers to the caller's storage, which must outlive the call that uses it.
class BerArg {
  public:
    BerArg(int value) : value_(value) {}
    BerArg(std::span<const uint8_t> octets) : value_(octets) {}
    BerArg(const std::vector<uint8_t>& octets) : value_(std::span<const uint8_t>(octets)) {}
    template <size_t N>
    BerArg(const std::array<uint8_t, N>& octets) : value_(std::span<const uint8_t>(octets)) {}
    BerArg(std::string_view text) : value_(AsOctets(text)) {}
    BerArg(const char* text) : value_(AsOctets(std::string_view(text))) {}
    BerArg(const std::string& text) : value_(AsOctets(text)) {}
    BerArg(std::span<const int> arcs) : value_(arcs) {}
    BerArg(const std::vector<int>& arcs) : value_(std::span<const int>(arcs)) {}

    const std::variant<int, std::span<const uint8_t>, std::span<const int>>& value() const {
        return value_;
    }

  private:
    std::variant<int, std::span<const uint8_t>, std::span<const int>> value_;
};

// One output of BerDecoder::get: where a character stores what it read. The span of char is a
// caller's text buffer with its capacity (for `u` and `g`).
class BerOut {
  public:
    BerOut(int* target) : value_(target) {}
    BerOut(uint8_t* target) : value_(target) {}
    BerOut(std::vector<uint8_t>* target) : value_(target) {}
    BerOut(std::string* target) : value_(target) {}
    BerOut(std::vector<int>* target) : value_(target) {}
    BerOut(std::span<char> buffer) : value_(buffer) {}

    using Value = std::variant<int*, uint8_t*, std::vector<uint8_t>*, std::string*,
                               std::vector<int>*, std::span<char>>;
    const Value& value() const { return value_; }

  private:
    Value value_;
};

// Appends DER elements to a growing buffer. Constructed elements stay open across calls, so a
// structure may be built over several calls ("{O", "(o)", "}") with lists of variable length
// in between. Format characters and their arguments:
//   {  [          open a SEQUENCE / SET                              (none)
//   (             open an element with the given tag number            int tag (not negative)
//   }  ]  )       close the innermost element (")" as context-specific) (none)
//   i  e  b       INTEGER / ENUMERATED / BOOLEAN from an int             int
//   I             INTEGER from hexadecimal digits (odd count: leading 0) octets (the digits)
//   n             NULL                                                  (none)
//   o P 6 M a U m OCTET STRING, PrintableString, TeletexString (6, M),    octets
//                 IA5String, UniversalString, BMPString
//   B             BIT STRING of `bits` bits; the octets are exactly       octets, int bits
//                 (bits + 7) / 8
//   O             OBJECT IDENTIFIER (2 to 50 arcs)                       arcs
//   u  g          UTCTime / GeneralizedTime (up to a zero octet)          octets
//   A             the octets unchanged (already encoded)                  octets
//   T             the next element takes this tag number and class       int tag, int class
//   t             the next element takes this tag number                 int tag
class BerEncoder {
  public:
    static constexpr size_t kGrowth = 8192;
    // The largest encoding the writer builds; element lengths stay within a signed 32-bit int.
    static constexpr size_t kMaxEncoding = 0x7FFF0000;

    BerEncoder();
    // A new encoder, or null when memory is exhausted.
    static std::unique_ptr<BerEncoder> create();

    // Interprets `format` from left to right. Returns the number of octets this call added
    // (identifier and length octets of elements it closed included), or -1 at the first failure;
    // octets written by the characters before the failing one stay in the buffer.
    int put(std::string_view format, std::initializer_list<BerArg> args = {});

    // The finished encoding (meaningful once every element has been closed).
    std::span<const uint8_t> encoding() const { return {buffer_.data(), length_}; }
    std::vector<uint8_t> ToVector() const { return {buffer_.begin(), buffer_.begin() + length_}; }
    size_t length() const { return length_; }
    size_t capacity() const { return buffer_.size(); }
    size_t OpenCount() const { return openElements_.size(); }

  private:
    struct OpenElement {
        int tagNumber;
        uint8_t tagClass;
        size_t contentStart;
        size_t writePosition;
    };

    size_t WritePlace() const;
    void Advance(size_t count);
    bool EnsureRoom(size_t count);
    int WritePrimitive(int defaultTag, std::span<const uint8_t> content);
    bool Open(int tagNumber);
    int Close(uint8_t constructedBits);
    int WriteOctets(std::span<const uint8_t> octets);
    int SetOverride(int tagNumber);
    int PutOne(char c, const BerArg*& arg);

    int pending_ = 0;
    int tagOverride_ = -1;
    uint8_t callClass_ = 0;
    std::vector<uint8_t> buffer_;
    size_t length_ = 0;
    std::vector<OpenElement> openElements_;  // outermost first
};

// Walks forward through a private copy of its input, handing out the contents of the elements
// it passes. It is positional: tags are not compared with anything, the format text is trusted
// and the caller checks the meaning of what it gets. What it reads must be DER all the same, by
// the rules of DerReader, which reads every identifier, length and typed content for it:
// minimal tag numbers, definite lengths in the fewest octets, headers whose element fits the
// input. Format characters and their outputs:
//   {  [  (  n    read one identifier and length, nothing more          (none)
//   }  ]  )       nothing                                               (none)
//   o  6          content octets                                        vector<uint8_t>*
//   a             content as text                                       string*
//   I             content (1 octet or more) as upper-case hexadecimal   string*
//   B             BIT STRING octets and its bit count (0 to 7 unused    vector<uint8_t>*, int*
//                 bits, zero, none without octets)
//   O             identifier arcs (at most 50, minimal subidentifiers)  vector<int>*
//   i  e          1 to 4 content octets, minimal, sign-extended         int*
//   b             one content octet, 0x00 or 0xFF                       uint8_t*
//   u  g          content and a zero octet, into the caller's buffer    span<char>
//   t             the next tag number and class bits, not consumed      int*, uint8_t*
//   x             one element, skipped                                  (none)
//   $             the complete next element                             vector<uint8_t>*
class BerDecoder {
  public:
    explicit BerDecoder(std::span<const uint8_t> data);
    // A new decoder over a copy of `data`, or null when memory is exhausted.
    static std::unique_ptr<BerDecoder> create(std::span<const uint8_t> data);

    // Returns 0 when the whole text has been processed, -1 on a failure, -2 when the input has
    // no octet left where an identifier is due. Outputs written before a failure stay written.
    int get(std::string_view format, std::initializer_list<BerOut> outs = {});

    size_t position() const { return position_; }
    size_t size() const { return data_.size(); }

  private:
    // Identifier arcs a caller gets at most.
    static constexpr size_t kMaxArcs = 50;

    DerReader Rest() const;
    int ReadHeader(DerHeader& header);
    bool TakeContent(size_t length, std::span<const uint8_t>& content);
    int PeekTag(int& tagNumber, uint8_t& tagClass);
    int GetWhole(std::vector<uint8_t>& element);
    int GetOctets(size_t length, std::vector<uint8_t>& target);
    int GetText(size_t length, std::string& target);
    int GetHexDigits(size_t length, std::string& target);
    int GetBitString(size_t length, std::vector<uint8_t>& target, int& bits);
    int GetOid(size_t length, std::vector<int>& arcs);
    int GetInt(size_t length, int& target);
    int GetBoolean(size_t length, uint8_t& target);
    int GetTime(size_t length, std::span<char> buffer);
    int GetOne(char c, const BerOut*& out);

    std::vector<uint8_t> data_;
    size_t position_ = 0;
};

}  // namespace quilmark::der