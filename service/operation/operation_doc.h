#pragma once
// What a page developer needs to know of an operation, as data in its family's table row: the
// parameters it reads (with their kinds and whether it refuses to run without them), the reply
// members it sets (with their encodings), and the error codes it can answer. tools/operations-doc
// writes docs/operations.md from these rows; the enrolment rows derive theirs from their own
// row vocabulary.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quilmark::operation::doc {

// What a parameter's text is read as.
enum class Kind : uint8_t {
    kText,        // text as the page sent it (UTF-8), or octets
    kAnsiText,    // text, converted to the ANSI code page for the library
    kNumber,      // a decimal number
    kFlag,        // exactly "true" or "false"
    kIndex,       // a position in the certificate list (decimal, from 0)
    kGrade,       // "1" (the system's message functions) or "2" (the service's own encoder)
    kBase64,      // Base64, standard or web-safe alphabet
    kDigestOid,   // a digest's object identifier (SHA-1, MD5, SHA-256, SM3)
    kDigestName,  // a digest's name: "SM3", "SHA1", "MD5" or "SHA256"
    kCipherOid,   // a content-encryption algorithm's object identifier
    kFilePath,    // a path of a file on this computer (UTF-8)
    kStores,      // certificate store names joined by ","
    kNames,       // distinguished-name patterns joined by "|"
    kSerial,      // a serial number in hex, blanks allowed
    kPin,         // a PIN of a USB key
    kLibrary,     // the path of a library on this computer
    kFormData,    // packed form data: values and files to carry
};

struct Param {
    std::string_view name;
    Kind kind = Kind::kText;
    bool required = false;
};

constexpr Param Required(std::string_view name, Kind kind = Kind::kText) {
    return {name, kind, true};
}
constexpr Param Optional(std::string_view name, Kind kind = Kind::kText) {
    return {name, kind, false};
}

// How a reply member's value is written.
enum class Encoding : uint8_t {
    kPlain,             // as it is (digits, identifiers, the library's text)
    kEncodedTwice,      // percent-encoded twice (decode twice for the text or octets)
    kWebSafeBase64,     // Base64 with "-" and "_"
    kBase64,            // Base64, standard alphabet
    kHexPairs,          // upper-case hex pairs separated by blanks
    kDecimal,           // a decimal number
    kUtf8,              // converted from the ANSI code page to UTF-8
    kUtf8EncodedTwice,  // converted to UTF-8, then percent-encoded twice
};

struct Member {
    std::string_view name;
    Encoding encoding = Encoding::kPlain;
};

constexpr Member Out(std::string_view name, Encoding encoding = Encoding::kPlain) {
    return {name, encoding};
}

inline constexpr size_t kMaxParams = 16;
inline constexpr size_t kMaxMembers = 12;
inline constexpr size_t kMaxCodes = 64;

// A set of error codes (their order kept; 0 is no code).
struct Codes {
    std::array<int32_t, kMaxCodes> values{};
    size_t count = 0;

    constexpr Codes() = default;
    constexpr Codes(std::initializer_list<int32_t> codes) {
        for (int32_t code : codes) Add(code);
    }
    constexpr void Add(int32_t code) {
        for (size_t i = 0; i < count; ++i) {
            if (values[i] == code) return;
        }
        if (count < kMaxCodes) values[count++] = code;
    }
    constexpr Codes operator+(const Codes& other) const {
        Codes joined = *this;
        for (size_t i = 0; i < other.count; ++i) joined.Add(other.values[i]);
        return joined;
    }
};

// How a failure shows in the reply.
enum class Failures : uint8_t {
    kCodes,         // "errorCode" is one of `codes`
    kLibraryText,   // "errorCode" is the enrolment library's error text, "-1", or one of `codes`
    kNone,          // the reply has no "errorCode"; a failure shows as empty members or list
    kResultNumber,  // "errorCode" is the called function's own result
};

struct OperationDoc {
    std::string_view summary;
    std::array<Param, kMaxParams> params{};
    std::array<Member, kMaxMembers> members{};
    // The reply is a bare JSON array of objects holding `members` ("[]" when empty) instead of
    // one object.
    bool list = false;
    Failures failures = Failures::kCodes;
    Codes codes;
    // More a developer must know (a family's selection steps, a grade's rule).
    std::string_view note;

    // The steps that write a row's reference: Doc("what it does").Takes(...).Answers(...)...
    constexpr OperationDoc Titled(std::string_view text) const {
        OperationDoc doc = *this;
        doc.summary = text;
        return doc;
    }
    constexpr OperationDoc Takes(const std::array<Param, kMaxParams>& read) const {
        OperationDoc doc = *this;
        doc.params = read;
        return doc;
    }
    constexpr OperationDoc Answers(const std::array<Member, kMaxMembers>& set) const {
        OperationDoc doc = *this;
        doc.members = set;
        return doc;
    }
    constexpr OperationDoc AnswersList(const std::array<Member, kMaxMembers>& set) const {
        OperationDoc doc = Answers(set);
        doc.list = true;
        return doc;
    }
    constexpr OperationDoc Fails(const Codes& answered, Failures how = Failures::kCodes) const {
        OperationDoc doc = *this;
        doc.codes = answered;
        doc.failures = how;
        return doc;
    }
    constexpr OperationDoc Note(std::string_view text) const {
        OperationDoc doc = *this;
        doc.note = text;
        return doc;
    }
};

constexpr OperationDoc Doc(std::string_view summary) {
    OperationDoc doc;
    doc.summary = summary;
    return doc;
}

template <class... P>
constexpr std::array<Param, kMaxParams> Params(P... params) {
    static_assert(sizeof...(P) <= kMaxParams);
    return {{params...}};
}

template <class... M>
constexpr std::array<Member, kMaxMembers> Members(M... members) {
    static_assert(sizeof...(M) <= kMaxMembers);
    return {{members...}};
}

}  // namespace quilmark::operation::doc