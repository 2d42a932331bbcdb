/*
 * Tests a BER encoder and a BER decoder. Both are driven by a format string, one character per
 * element, with the arguments or output pointers matched to it in order. BerEncoder::put returns
 * the number of octets it added, or -1, and keeps open elements and its buffer from one call to
 * the next. BerDecoder::get returns 0, or -1 for malformed or non-DER input or outputs that do not
 * match the format, or -2 when the input ends where an identifier is due. Identifiers are also
 * checked against DerReader, and the last test decodes what the encoder wrote.
 */
#include "service/der/ber_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "service/der/der_reader.h"
#include "testing/octets.h"

namespace quilmark::der {
namespace {

using quilmark::testing::Hex;
using quilmark::testing::ToHex;

// Arc 156 encodes as 81 1C and arc 10197 as CF 55 (79 × 128 + 85). The OID test checks the whole
// value against 060A2A811CCF550601040201.
const std::vector<int> kSm2DataOid{1, 2, 156, 10197, 6, 1, 4, 2, 1};
// Five octets, 68656C6C6F in hexadecimal, used as OCTET STRING and BIT STRING content.
const std::vector<uint8_t> kHello{'h', 'e', 'l', 'l', 'o'};

// A fresh encoder runs one put. Its return must equal the whole encoding's length, since nothing
// was there before, and no constructed element may be left open. The result is the encoding in
// hexadecimal.
std::string Encode(std::string_view format, std::initializer_list<BerArg> args) {
    BerEncoder encoder;
    int added = encoder.put(format, args);
    EXPECT_EQ(added, static_cast<int>(encoder.length())) << format;
    EXPECT_EQ(encoder.OpenCount(), 0u) << format;
    return ToHex(encoder.encoding());
}

TEST(BerEncoderTest, WritesEachElementKind) {
    // Arguments refer to the caller's storage, so the table's octets and arcs have names.
    const std::vector<uint8_t> bits{0xFF, 0xFF};
    // Given to 'A', which copies pre-encoded octets into the output as they are.
    const std::vector<uint8_t> null = Hex("0500");
    // The first two arcs share one octet: 40 × 1 + 2 = 0x2A. 840 becomes 86 48 and 113549 becomes
    // 86 F7 0D.
    const std::vector<int> rsa{1, 2, 840, 113549};
    // The length 20 keeps the embedded NUL and the tail. The expected 'g' element holds only 15
    // characters (length 0F), so the text stops at the NUL.
    const std::string timeWithTail("20500101000000Z\0tail", 20);
    struct Case {
        std::string format;
        std::initializer_list<BerArg> args;
        std::string expected;
    };
    // initializer_list members must outlive the table, so the table is built in place.
    const Case cases[] = {
        {"i", {0}, "020100"},
        {"i", {127}, "02017F"},
        {"i", {128}, "02020080"},
        {"i", {256}, "02020100"},
        {"i", {-1}, "0201FF"},
        {"i", {-128}, "020180"},
        {"i", {-129}, "0202FF7F"},
        {"i", {INT_MIN}, "020480000000"},
        {"e", {3}, "0A0103"},
        {"b", {5}, "0101FF"},
        {"b", {0}, "010100"},
        {"n", {}, "0500"},
        {"I", {"F1"}, "0201F1"},
        {"I", {"123"}, "02020123"},
        {"I", {"00ab"}, "020200AB"},
        {"B", {bits, 12}, "030304FFF0"},
        {"B", {std::span<const uint8_t>(), 0}, "030100"},
        {"o", {kHello}, "040568656C6C6F"},
        {"P", {"AB"}, "13024142"},
        {"6", {"AB"}, "14024142"},
        {"M", {"AB"}, "14024142"},
        {"a", {"AB"}, "16024142"},
        {"U", {"AB"}, "1C024142"},
        {"m", {"AB"}, "1E024142"},
        {"u", {"991231235959Z"}, "170D3939313233313233353935395A"},
        {"g", {timeWithTail}, "180F32303530303130313030303030305A"},
        {"A", {null}, "0500"},
        {"O", {rsa}, "06062A864886F70D"},
        {"[]", {}, "3100"},
        {"(i)", {3, 1}, "A303020101"},
        {"T[A]", {0, 0xA0, null}, "A0020500"},
        {"To", {0, 0x80, kHello}, "800568656C6C6F"},
        {"tn", {31}, "1F1F00"},
        {"tn", {200}, "1F814800"},
        {"t{}", {4}, "2400"},
        {"{i}i", {1, 2}, "3003020101020102"},
    };
    // Worked cases: 128 needs a 00 so it stays positive (0080), and -129 is FF7F. "B" with 12 bits
    // writes unused-bits 04 and clears the low bits of FF, giving F0. Tag 200 in the high form is
    // 1F 81 48 (1 × 128 + 72). "t{}" keeps the constructed bit, giving 0x24.
    for (const Case& c : cases) EXPECT_EQ(Encode(c.format, c.args), c.expected) << c.format;
}

// "I" writes the caller's hex digits as content, adding no sign octet. r has 66 digits, so 33
// octets and 02 21. s has 64 digits, so 32 octets and 02 20. The sequence content is 2 + 33 + 2 +
// 32 = 69 = 0x45.
TEST(BerEncoderTest, IntegerFromDigitsKeepsTheCallersSign) {
    const std::string r = "00F1" + std::string(62, 'A');
    const std::string s = "7A" + std::string(62, 'B');
    std::string expected = "3045022100F1" + std::string(62, 'A') + "02207A" + std::string(62, 'B');
    EXPECT_EQ(Encode("{II}", {r, s}), expected);
    // Without its leading zero digits the first value reads as a negative INTEGER.
    EXPECT_EQ(Encode("I", {r.substr(2)}), "0220F1" + std::string(62, 'A'));
    // Longer texts than 256 digits are taken whole.
    const std::string big(1024, '7');
    // 1024 digits are 512 octets, so the length is 82 0200.
    EXPECT_EQ(Encode("I", {big}), "02820200" + big);
}

// The short form holds only up to 127. After that the length takes as few octets as it needs: 128
// is 81 80, 256 is 82 0100, and 70000 = 0x011170 is 83 011170.
TEST(BerEncoderTest, LengthOctetsAreMinimal) {
    struct Case {
        size_t contentSize;
        std::string header;
    };
    for (const Case& c : {Case{127, "047F"}, Case{128, "048180"}, Case{255, "0481FF"},
                          Case{256, "04820100"}, Case{70000, "0483011170"}}) {
        std::vector<uint8_t> content(c.contentSize, 0x5A);
        BerEncoder encoder;
        // put counts the header octets as well as the content.
        ASSERT_EQ(encoder.put("o", {content}),
                  static_cast<int>(c.header.size() / 2 + c.contentSize));
        EXPECT_EQ(ToHex(encoder.encoding().first(c.header.size() / 2)), c.header);
    }
}

TEST(BerEncoderTest, LargeSequenceGrowsTheBuffer) {
    std::vector<uint8_t> content(70000 - 5, 0xC3);  // 04 83 01 11 6B + content = 70000 octets
    BerEncoder encoder;
    // Capacity starts at 8192.
    ASSERT_EQ(encoder.capacity(), 8192u);
    ASSERT_EQ(encoder.put("{o}", {content}), 70000 + 5);
    EXPECT_GE(encoder.capacity(), 70005u);
    // Growth keeps the capacity a whole multiple of 8192. Needing 70005 octets, it is therefore at
    // least 9 × 8192 = 73728.
    EXPECT_EQ(encoder.capacity() % 8192, 0u);
    std::vector<uint8_t> out = encoder.ToVector();
    ASSERT_EQ(out.size(), 70005u);
    EXPECT_EQ(ToHex(std::span(out).first(10)), "3083011170048301116B");
    EXPECT_EQ(out.back(), 0xC3);
}

TEST(BerEncoderTest, OidInContextTagMatchesTheKnownEncoding) {
    const std::string expected = "3015060A2A811CCF550601040201A0070405" + ToHex(kHello);
    EXPECT_EQ(Encode("{O(o)}", {kSm2DataOid, 0, kHello}), expected);

    // The same structure over three calls, the open elements carried from call to call.
    BerEncoder encoder;
    // The open SEQUENCE's header is not in this count: 12 is the OID's 06 0A plus its ten octets.
    // The later calls' returns bring the total to the full 23 octets (0x15 + 2).
    int total = encoder.put("{O", {kSm2DataOid});
    EXPECT_EQ(total, 12);
    EXPECT_EQ(encoder.OpenCount(), 1u);
    total += encoder.put("(o)", {0, kHello});
    total += encoder.put("}");
    EXPECT_EQ(total, static_cast<int>(encoder.length()));
    EXPECT_EQ(ToHex(encoder.encoding()), expected);
}

TEST(BerEncoderTest, VariableListsBetweenFixedParts) {
    // The SET's element count is unknown up front, so the SET and SEQUENCE stay open across calls.
    // Their lengths come out as 09 and 0E once "]}" closes them.
    BerEncoder encoder;
    ASSERT_GE(encoder.put("{i[", {1}), 0);
    for (int v : {7, 8, 9}) ASSERT_GE(encoder.put("i", {v}), 0);
    ASSERT_GE(encoder.put("]}"), 0);
    EXPECT_EQ(ToHex(encoder.encoding()), "300E0201013109020107020108020109");
}

TEST(BerEncoderTest, OverrideReachesOnlyTheNextElement) {
    // T gives the OCTET STRING context class 0x80 and tag 1 (81), while the INTEGER after it keeps
    // the universal 02.
    EXPECT_EQ(Encode("Toi", {1, 0x80, kHello, 5}), "810568656C6C6F020105");
    // The class set by T belongs to its call: a later call starts from class 0.
    BerEncoder encoder;
    // T alone writes nothing and returns 0.
    ASSERT_EQ(encoder.put("T", {2, 0x80}), 0);
    // The tag number 2 still reaches the NULL, but the class is back to 0, so the identifier is 02
    // rather than 82.
    ASSERT_EQ(encoder.put("n"), 2);
    EXPECT_EQ(ToHex(encoder.encoding()), "0200");
}

// Each case must fail with -1 and leave the encoder empty. The identifier cases cover too few or
// more than 50 arcs, a first arc above 2, a second arc of 40 under first arc 1, and a negative
// arc. "B" with 9 bits cannot fit in one octet.
TEST(BerEncoderTest, RejectsBadFormatsAndArguments) {
    const std::vector<uint8_t> one{0xFF};
    const std::vector<int> oneArc{1}, manyArcs(51, 1), firstArc3{3, 1}, secondArc40{1, 40},
        negativeArc{1, 2, -3};
    struct Case {
        const char* why;
        std::string format;
        std::initializer_list<BerArg> args;
    };
    const Case cases[] = {
        {"unknown character", "z", {}},
        {"character below the table", "$", {}},
        {"character above the table", "~", {}},
        {"open with tag -1", "(", {-1}},
        {"negative tag override", "tn", {-5}},
        {"close with nothing open", "}", {}},
        {"non-hexadecimal digit", "I", {"0G"}},
        {"empty integer", "I", {""}},
        {"identifier of one arc", "O", {oneArc}},
        {"identifier of 51 arcs", "O", {manyArcs}},
        {"first arc 3", "O", {firstArc3}},
        {"second arc 40", "O", {secondArc40}},
        {"negative arc", "O", {negativeArc}},
        {"bits disagree with octets", "B", {one, 9}},
        {"negative bit count", "B", {one, -1}},
        {"octets where an int is due", "i", {kHello}},
        {"int where octets are due", "o", {5}},
        {"octets where arcs are due", "O", {kHello}},
        {"missing argument", "o", {}},
        {"surplus argument", "n", {1}},
        {"missing second argument", "T", {1}},
    };
    for (const Case& c : cases) {
        BerEncoder encoder;
        // -1 is the only failure value put gives.
        EXPECT_EQ(encoder.put(c.format, c.args), -1) << c.why;
        EXPECT_EQ(encoder.length(), 0u) << c.why;
    }
}

TEST(BerEncoderTest, FailureKeepsWhatEarlierCharactersWrote) {
    BerEncoder encoder;
    // The 'n' before the unknown 'z' is already written and stays.
    EXPECT_EQ(encoder.put("nz"), -1);
    EXPECT_EQ(ToHex(encoder.encoding()), "0500");
    // A mismatch of format and arguments is found before anything is written.
    EXPECT_EQ(encoder.put("nni", {}), -1);
    EXPECT_EQ(ToHex(encoder.encoding()), "0500");
}

// ---------------------------------------------------------------------------------------------

TEST(BerDecoderTest, ReadsWholeElementAndIntegerDigits) {
    // "$" copies a whole element, identifier and length included. "I" hands an INTEGER's content
    // back as hexadecimal digits.
    BerDecoder decoder(Hex("3008 3003020107 020105"));
    std::vector<uint8_t> inner;
    std::string digits;
    ASSERT_EQ(decoder.get("{$I}", {&inner, &digits}), 0);
    EXPECT_EQ(ToHex(inner), "3003020107");
    EXPECT_EQ(digits, "05");
}

// Sequence content is 06 08 plus eight octets, so ten. 401 arrives as 83 11 (3 × 128 + 17).
TEST(BerDecoderTest, MissingNullConsumesTheNextHeader) {
    // AlgorithmIdentifier of SM3 without parameters, followed by an OCTET STRING.
    BerDecoder decoder(Hex("300A 06082A811CCF55018311 0402AABB"));
    std::vector<int> arcs;
    ASSERT_EQ(decoder.get("{On}", {&arcs}), 0);
    EXPECT_EQ(arcs, (std::vector<int>{1, 2, 156, 10197, 1, 401}));
    // Position 14 = 2 + 10 + 2: 'n' took the OCTET STRING's identifier and length as if they were
    // a NULL's, and left AA BB unread.
    EXPECT_EQ(decoder.position(), 14u);
}

TEST(BerDecoderTest, EndOfInputWhereAnIdentifierIsDue) {
    // Each format character that must read an identifier gets -2 once the only element has been
    // consumed. -2 is separate from -1.
    for (std::string format : {"i", "x", "{", "$", "t"}) {
        BerDecoder decoder(Hex("020105"));
        int value = 0;
        uint8_t tagClass = 0;
        std::vector<uint8_t> element;
        ASSERT_EQ(decoder.get("i", {&value}), 0);
        EXPECT_EQ(value, 5);
        int result;
        if (format == "i")
            result = decoder.get(format, {&value});
        else if (format == "$")
            result = decoder.get(format, {&element});
        else if (format == "t")
            result = decoder.get(format, {&value, &tagClass});
        else
            result = decoder.get(format);
        EXPECT_EQ(result, -2) << format;
    }
    BerDecoder empty(std::span<const uint8_t>{});
    // An empty input gives -2 as well.
    EXPECT_EQ(empty.get("{"), -2);
}

// One SEQUENCE is opened in the first call and closed in the fourth. This shows open elements
// carry over in the decoder as in the encoder.
TEST(BerDecoderTest, ReadsEachElementKind) {
    BerDecoder decoder(
        Hex("3025 0202FF7F 0A0103 0101FF 030304FFF0 1603616263 170D3939313233313233"
            "353935395A 06062A864886F70D 0401AA"));
    int integer = 0, enumerated = 0, bitCount = 0, tag = 0;
    uint8_t boolean = 0, tagClass = 0;
    std::vector<uint8_t> bits, octets;
    std::string text;
    // 13 time characters plus the NUL that EXPECT_STREQ relies on.
    char time[14];
    std::vector<int> arcs;
    ASSERT_EQ(decoder.get("{ieb", {&integer, &enumerated, &boolean}), 0);
    ASSERT_EQ(decoder.get("Ba", {&bits, &bitCount, &text}), 0);
    ASSERT_EQ(decoder.get("u", {std::span<char>(time)}), 0);
    // On the OID, 't' reports tag 6 and leaves it in place for 'O'.
    ASSERT_EQ(decoder.get("tO", {&tag, &tagClass, &arcs}), 0);
    ASSERT_EQ(decoder.get("t6}", {&tag, &tagClass, &octets}), 0);
    EXPECT_EQ(integer, -129);
    EXPECT_EQ(enumerated, 3);
    EXPECT_EQ(boolean, 0xFF);
    EXPECT_EQ(ToHex(bits), "FFF0");
    EXPECT_EQ(bitCount, 12);
    EXPECT_EQ(text, "abc");
    EXPECT_STREQ(time, "991231235959Z");
    EXPECT_EQ(arcs, (std::vector<int>{1, 2, 840, 113549}));
    EXPECT_EQ(tag, 4);
    EXPECT_EQ(tagClass, 0);
    EXPECT_EQ(ToHex(octets), "AA");
}

TEST(BerDecoderTest, TagPeekLeavesTheIdentifier) {
    // BF sets class bits 0xA0 (context, constructed) with the high tag form. 81 48 is 200.
    BerDecoder decoder(Hex("BF8148 00"));
    int tag = 0;
    uint8_t tagClass = 0;
    ASSERT_EQ(decoder.get("t", {&tag, &tagClass}), 0);
    EXPECT_EQ(tag, 200);
    EXPECT_EQ(tagClass, 0xA0);
    // 't' only peeks: it reports the tag without moving.
    EXPECT_EQ(decoder.position(), 0u);
    EXPECT_EQ(decoder.get("x"), 0);
    // 'x' skips the whole element: three identifier octets plus the 00 length.
    EXPECT_EQ(decoder.position(), 4u);
}

TEST(BerDecoderTest, RejectsMalformedElements) {
    struct Case {
        const char* why;
        std::string input;
        char format;
    };
    // Worked values: 2A 88 80 80 80 00 puts 8 × 128⁴ = 2³¹ in one arc, above int. 84 80000000 is
    // also 2³¹.
    const Case cases[] = {
        {"arc cut off", "06022A86", 'O'},
        {"arc above the int range", "06062A8880808000", 'O'},
        {"empty identifier", "0600", 'O'},
        {"integer of five octets", "02050100000000", 'i'},
        {"boolean neither 00 nor FF", "010101", 'b'},
        {"boolean of two octets", "0102FFFF", 'b'},
        {"unused bits above 8", "03020900", 'B'},
        {"bit string without unused-bits octet", "0300", 'B'},
        {"length of 2^31", "0484800000000000", 'o'},
        {"five length octets", "04850000000001", 'o'},
        {"length octets cut off", "0482", 'o'},
        {"no length octet", "04", 'o'},
        {"tag of five continued groups", "1F8181818181010000", 'o'},
        {"tag cut off", "1F81", 'o'},
        {"content cut off", "0405616263", 'x'},
        {"unknown character", "0500", 'z'},
    };
    for (const Case& c : cases) {
        BerDecoder decoder(Hex(c.input));
        std::vector<uint8_t> octets;
        std::vector<int> arcs;
        int value = 0, bitCount = 0;
        uint8_t boolean = 0;
        int result;
        switch (c.format) {
            case 'O':
                result = decoder.get("O", {&arcs});
                break;
            case 'i':
                result = decoder.get("i", {&value});
                break;
            case 'b':
                result = decoder.get("b", {&boolean});
                break;
            case 'B':
                result = decoder.get("B", {&octets, &bitCount});
                break;
            case 'o':
                result = decoder.get("o", {&octets});
                break;
            case 'x':
                result = decoder.get("x");
                break;
            default:
                result = decoder.get(std::string(1, c.format));
                break;
        }
        EXPECT_EQ(result, -1) << c.why;
    }
}

// Runs one decoder character over `input` with throw-away outputs of the right kinds.
int DecodeOne(std::string_view input, char format) {
    BerDecoder decoder(Hex(input));
    std::vector<uint8_t> octets;
    std::vector<int> arcs;
    std::string text;
    int value = 0;
    uint8_t octet = 0;
    char time[32];
    const std::string one(1, format);
    switch (format) {
        case 'o':
        case '$':
            return decoder.get(one, {&octets});
        case 'I':
            return decoder.get(one, {&text});
        case 'B':
            return decoder.get(one, {&octets, &value});
        case 'O':
            return decoder.get(one, {&arcs});
        case 'i':
            return decoder.get(one, {&value});
        case 'u':
            return decoder.get(one, {std::span<char>(time)});
        case 't':
            return decoder.get(one, {&value, &octet});
        default:
            return decoder.get(one);
    }
}

struct DerCase {
    const char* why;
    std::string input;
    char format;
};

// Under joint-iso-itu-t (first arc 2) the second arc has no bound, so the first subidentifier
// (80 + second arc) may be 120 and above, and take more than one octet. The decoder reads every
// identifier as DerReader does, up to the 50 arcs its callers take.
TEST(BerDecoderTest, ReadsIdentifiersAsTheDerReaderDoes) {
    struct Case {
        const char* why;
        std::string input;
        std::vector<int> arcs;
    };
    // 0x31 = 49 content octets. 2A gives two arcs and each of the 48 01 octets one more, 50 in
    // all.
    std::string fiftyArcs = "0631 2A";
    for (int i = 0; i < 48; ++i) fiftyArcs += "01";
    const Case cases[] = {
        {"2.40: first subidentifier 120", "060178", {2, 40}},
        {"2.108: first subidentifier of two octets", "0602813C", {2, 108}},
        {"2.40.1", "06027801", {2, 40, 1}},
        {"2.100.3", "0603813403", {2, 100, 3}},
        {"2.999.3, the example arcs", "0603883703", {2, 999, 3}},
        {"0.39: the largest second arc under 0", "060127", {0, 39}},
        {"1.39: the largest second arc under 1", "06014F", {1, 39}},
        {"2.0: the smallest under 2", "060150", {2, 0}},
        {"1.2.840.113549", "06062A864886F70D", {1, 2, 840, 113549}},
        {"fifty arcs", fiftyArcs,
         [] {
             // The expected arcs are 1, 2, then 48 ones.
             std::vector<int> arcs{1, 2};
             arcs.resize(50, 1);
             return arcs;
         }()},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = Hex(c.input);
        std::vector<int> decoded, read;
        BerDecoder decoder(input);
        EXPECT_EQ(decoder.get("O", {&decoded}), 0) << c.why;
        EXPECT_EQ(decoded, c.arcs) << c.why;
        DerReader reader(input);
        EXPECT_TRUE(reader.GetOid(read)) << c.why;
        EXPECT_EQ(read, c.arcs) << c.why;
    }

    // More arcs than a caller takes: the reader reads them, the decoder refuses them.
    std::string fiftyOneArcs = "0632 2A";
    // 0x32 = 50 octets give 51 arcs, one past what the decoder takes.
    for (int i = 0; i < 49; ++i) fiftyOneArcs += "01";
    std::vector<int> arcs;
    EXPECT_TRUE(DerReader(Hex(fiftyOneArcs)).GetOid(arcs));
    EXPECT_EQ(arcs.size(), 51u);
    EXPECT_EQ(BerDecoder(Hex(fiftyOneArcs)).get("O", {&arcs}), -1);
}

TEST(BerDecoderTest, RefusesInvalidDer) {
    // 82 00 80 spends two length octets on 128 with a leading zero. The 128 content octets are all
    // there, so only the length form can fail.
    const std::string long128 = "048200 80" + std::string(256, '0');
    const DerCase cases[] = {
        {"bit string with 8 unused bits", "030208FF", 'B'},
        {"unused bits without octets", "030101", 'B'},
        {"unused bits not zero", "030204FF", 'B'},
        {"indefinite length", "3080 0500 0000", '{'},
        {"indefinite length of a string", "2480 040161 0000", 'o'},
        {"long form for a short length", "048105 6162636465", 'o'},
        {"leading zero length octet", long128, 'o'},
        {"long form of two octets for 128", "04820080" + std::string(256, '0'), 'x'},
        {"sequence longer than the input", "3005 0500", '{'},
        {"context element longer than the input", "A0820100 0500", '('},
        {"header of a null longer than the input", "0501", 'n'},
        {"tag 30 in the high form", "1F1E00", 'x'},
        {"tag with a leading zero group", "1F802000", 'x'},
        {"peeked tag with a leading zero group", "1F802000", 't'},
        {"empty integer", "0200", 'i'},
        {"integer with a redundant 00", "0202007F", 'i'},
        {"integer with a redundant FF", "0202FF80", 'i'},
        {"empty integer as digits", "0200", 'I'},
        {"subidentifier with a leading zero group", "06032A8001", 'O'},
        {"whole element with indefinite length", "3080 0000", '$'},
        {"indefinite length of a context element", "A080 0500 0000", '('},
        {"indefinite length of a skipped element", "3080 0000", 'x'},
        {"indefinite length of a null", "0580 0000", 'n'},
        {"five length octets of a whole element", "3085 0000000000", '$'},
        {"integer with a long-form length", "028101 05", 'i'},
        {"tag number above 29 bits", "1F8480808000 00", 'x'},
    };
    // Every case is valid BER but breaks a DER rule or overruns the input. For example, 1F 84 80
    // 80 80 00 needs 4 × 2²⁸ = 2³⁰, past 29 bits.
    for (const DerCase& c : cases) EXPECT_EQ(DecodeOne(c.input, c.format), -1) << c.why;
}

// The limits themselves pass. 1F 81 FF FF FF 7F is 2²⁸ + (2²⁸ − 1) = 2²⁹ − 1, the largest 29-bit
// tag number.
TEST(BerDecoderTest, AcceptsTheDerEdges) {
    const DerCase cases[] = {
        {"one used bit", "03020780", 'B'},
        {"no bits", "030100", 'B'},
        {"a 00 that keeps the sign", "020200FF", 'i'},
        {"a FF that keeps the sign", "0202FF7F", 'i'},
        // Signature values keep the leading zero octets of r and s.
        {"digits keep leading zero octets", "0202007F", 'I'},
        {"long form for 128", "048180" + std::string(256, '0'), 'o'},
        {"tag 31 in the high form", "1F1F00", 'x'},
        {"empty sequence", "3000", '{'},
        {"arc 128", "06032A8100", 'O'},
        // Positional: the tag is not compared, so a constructed string's content comes whole.
        {"constructed string as its content", "2406 040161 040162", 'o'},
        {"primitive content under a context tag", "8003 020105", 'o'},
        {"tag number of 29 bits", "1F81FFFFFF7F 00", 'x'},
    };
    for (const DerCase& c : cases) EXPECT_EQ(DecodeOne(c.input, c.format), 0) << c.why;
}

TEST(BerDecoderTest, ShortContentHandsOverWhatIsThere) {
    // The length says five octets but only two follow.
    BerDecoder decoder(Hex("04056162"));
    std::vector<uint8_t> octets;
    EXPECT_EQ(decoder.get("o", {&octets}), -1);
    // On failure, 'o' still leaves the two octets present in its output.
    EXPECT_EQ(ToHex(octets), "6162");
}

TEST(BerDecoderTest, BadTagPutsItsOctetsBack) {
    BerDecoder decoder(Hex("1F8181818181010000"));
    int tag = 0;
    uint8_t tagClass = 0;
    EXPECT_EQ(decoder.get("t", {&tag, &tagClass}), -1);
    // The failed peek ends where it began, position 0, so the caller can still read the input
    // another way.
    EXPECT_EQ(decoder.position(), 0u);
}

// 'u' needs room for 13 characters and a NUL. A 13-character buffer therefore fails, where 14
// fits.
TEST(BerDecoderTest, TimeCopyIsBoundedByTheBuffer) {
    char exact[14];
    char small[13];
    BerDecoder fits(Hex("170D3939313233313233353935395A"));
    EXPECT_EQ(fits.get("u", {std::span<char>(exact)}), 0);
    BerDecoder tooLong(Hex("170D3939313233313233353935395A"));
    EXPECT_EQ(tooLong.get("u", {std::span<char>(small)}), -1);
}

TEST(BerDecoderTest, OutputsMustMatchTheFormat) {
    BerDecoder decoder(Hex("020105"));
    int value = 0;
    std::string text;
    std::vector<uint8_t> octets;
    // No output, the wrong type, one too many, and a null pointer all give -1 without moving. The
    // read that follows still starts at position 0.
    EXPECT_EQ(decoder.get("i"), -1);
    EXPECT_EQ(decoder.get("i", {&text}), -1);
    EXPECT_EQ(decoder.get("i", {&value, &octets}), -1);
    EXPECT_EQ(decoder.get("i", {static_cast<int*>(nullptr)}), -1);
    EXPECT_EQ(decoder.position(), 0u);
    EXPECT_EQ(decoder.get("i", {&value}), 0);
}

TEST(BerCodecTest, DecoderReadsWhatTheEncoderWrote) {
    BerEncoder encoder;
    const std::string digits = "00C0FFEE";
    // In order, the arguments feed O, T's tag and class, ('s tag, o, B's octets and bit count, I,
    // a, and b. 37 bits of the five octets leave 3 unused.
    ASSERT_GT(encoder.put("{OT(oB)I[ab]}",
                          {kSm2DataOid, 3, 0x80, 0, kHello, kHello, 37, digits, "text", 1}),
              0);
    BerDecoder decoder(encoder.encoding());
    std::vector<int> arcs;
    std::vector<uint8_t> octets, bits;
    int bitCount = 0;
    std::string number, text;
    uint8_t flag = 0;
    // The decoder reads "(" by position, so T's tag and class need no argument here.
    ASSERT_EQ(
        decoder.get("{O(oB)I[ab]}", {&arcs, &octets, &bits, &bitCount, &number, &text, &flag}), 0);
    EXPECT_EQ(arcs, kSm2DataOid);
    EXPECT_EQ(octets, kHello);
    EXPECT_EQ(bitCount, 37);
    EXPECT_EQ(number, digits);
    EXPECT_EQ(text, "text");
    // b was given 1 and is written as FF, as the b case with 5 shows.
    EXPECT_EQ(flag, 0xFF);
    // Every octet the encoder wrote has been consumed.
    EXPECT_EQ(decoder.position(), decoder.size());
}

}  // namespace
}  // namespace quilmark::der
