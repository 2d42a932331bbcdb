// The bottom folder's shared routines: the hex codec, text as octets, ASCII case, object
// identifiers, Result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/common/ascii.h"
#include "service/common/hex.h"
#include "service/common/object_identifiers.h"
#include "service/common/octets.h"
#include "service/common/result.h"

namespace quilmark {
namespace {

TEST(HexCodec, EncodesEitherCaseAndDecodesBack) {
    const std::vector<uint8_t> octets = {0x00, 0x0F, 0x80, 0xAB, 0xFF};
    EXPECT_EQ(HexEncode(octets), "000F80ABFF");
    EXPECT_EQ(HexEncode(octets, HexCase::kLower), "000f80abff");
    EXPECT_EQ(HexEncode({}), "");
    for (const char* text : {"000F80ABFF", "000f80abff", "000F80abFF"}) {
        auto decoded = HexDecode(text);
        ASSERT_TRUE(decoded.has_value()) << text;
        EXPECT_EQ(*decoded, octets) << text;
    }
}

TEST(HexCodec, RefusesWhatIsNotWholeOctets) {
    for (const char* text : {"0", "ABC", "0G", "G0", " 00", "00 ", "+1", "0x00"}) {
        EXPECT_FALSE(HexDecode(text).has_value()) << text;
    }
    EXPECT_EQ(HexDigitValue('/'), -1);
    EXPECT_EQ(HexDigitValue(':'), -1);
    EXPECT_EQ(HexDigitValue('@'), -1);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexDigitValue('f'), 15);
}

TEST(HexCodec, WordsAndGuidsInUpperCase) {
    EXPECT_EQ(HexWord(0x0A000024), "0A000024");
    EXPECT_EQ(HexWord(0), "00000000");
    EXPECT_EQ(HexWord(0xFFFFFFFF), "FFFFFFFF");
    const uint8_t octets[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                                0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
    EXPECT_EQ(GuidText(octets), "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
}

// The content of a DER INTEGER for a non-negative number: shortest form, sign octet when needed.
TEST(HexCodec, UnsignedIntegerInItsShortestForm) {
    struct Case {
        std::vector<uint8_t> value;
        const char* digits;
    } cases[] = {
        {{0x00, 0x00, 0x01}, "01"},     {{0x7F, 0xFF}, "7fff"}, {{0x80}, "0080"},
        {{0x00, 0x80, 0x01}, "008001"}, {{0x00, 0x00}, "00"},   {{0xAB, 0x00}, "00ab00"},
    };
    for (const Case& c : cases) EXPECT_EQ(UnsignedIntegerHex(c.value), c.digits) << c.digits;
}

// A page's text with a zero octet inside: whole as octets, or up to the zero for a C interface.
TEST(TextOctets, WholeOrUpToTheFirstZero) {
    const std::string text("ab\0cd", 5);
    EXPECT_EQ(HexEncode(AsOctets(text)), "6162006364");
    EXPECT_EQ(HexEncode(AsOctetsUpToZero(text)), "6162");
    EXPECT_EQ(AsOctets(text).data(), reinterpret_cast<const uint8_t*>(text.data()));  // a view
}

TEST(AsciiCase, OnlyAsciiLettersFoldWhateverTheLocale) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"MY", "my", true},
        {"Microsoft Enhanced", "MICROSOFT enhanced", true},
        {"", "", true},
        {"MY", "MY ", false},
        {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are no letters
        {"\xC3\x89", "\xC3\xA9", false},  // É and é are not ASCII
        {"@", "`", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsIgnoreAsciiCase(std::string_view(c.a), std::string_view(c.b)), c.equal)
            << c.a << " / " << c.b;
    }
    EXPECT_TRUE(EqualsIgnoreAsciiCase(std::u16string_view(u"mY"), std::u16string_view(u"MY")));
    EXPECT_FALSE(
        EqualsIgnoreAsciiCase(std::u16string_view(u"\u00C9"), std::u16string_view(u"\u00E9")));
}

TEST(ObjectIdentifiers, ArcsAndDottedFormRoundTrip) {
    EXPECT_EQ(oid::OidArcs(oid::kSm2SignedData),
              (std::vector<int>{1, 2, 156, 10197, 6, 1, 4, 2, 2}));
    EXPECT_EQ(oid::OidArcs(oid::kSha256), (std::vector<int>{2, 16, 840, 1, 101, 3, 4, 2, 1}));
    for (std::string_view dotted : {oid::kMd5, oid::kSha1, oid::kSm3, oid::kRsaEncryption,
                                    oid::kSm2Signature, oid::kDomainComponent}) {
        EXPECT_EQ(oid::DottedOid(oid::OidArcs(dotted)), dotted);
    }
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.a", "1.99999999999"}) {
        EXPECT_TRUE(oid::OidArcs(bad).empty()) << bad;
    }
}

Result<int> Half(int value) {
    if (value % 2 != 0) return {err::kBadIndex, "odd"};
    return value / 2;
}

Status Even(int value) {
    auto half = Half(value);
    if (!half.ok()) return half.failure();
    return Ok();
}

TEST(ResultType, CarriesAValueOrACodeWithItsDetail) {
    auto half = Half(8);
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(*half, 4);

    auto odd = Half(7);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.code(), err::kBadIndex);
    EXPECT_EQ(odd.detail(), "odd");

    // A failure passed up keeps its code and detail.
    EXPECT_TRUE(Even(2).ok());
    Status passed = Even(3);
    ASSERT_FALSE(passed.ok());
    EXPECT_EQ(passed.code(), err::kBadIndex);
    EXPECT_EQ(passed.detail(), "odd");

    // The operation's failure is the same code and detail.
    try {
        ThrowIfFailed(passed);
        FAIL() << "no failure raised";
    } catch (const OperationFailure& failure) {
        EXPECT_EQ(failure.code(), err::kBadIndex);
        EXPECT_EQ(failure.detail(), "odd");
    }
    EXPECT_EQ(ValueOrThrow(Half(10)), 5);
}

}  // namespace
}  // namespace quilmark
