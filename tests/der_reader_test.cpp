#include "service/der/der_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/octets.h"

namespace quilmark::der {
namespace {

using quilmark::testing::Hex;
using quilmark::testing::ToHex;

TEST(DerReaderTest, WalksAStructureCheckingEveryTag) {
    // SEQUENCE { INTEGER 5, OID 1.2.840.113549, [0] { OCTET STRING "ab" }, BIT STRING 12 bits,
    // BOOLEAN TRUE }
    const std::vector<uint8_t> input =
        Hex("3019 020105 06062A864886F70D A004 04026162 030304FFF0 0101FF");
    DerReader reader(input), body, tagged;
    ASSERT_TRUE(reader.GetAsn1(kSequence, body));
    EXPECT_TRUE(reader.empty());

    uint64_t number = 0;
    std::vector<int> arcs;
    std::span<const uint8_t> octets, bits;
    int unused = -1;
    bool flag = false;
    ASSERT_TRUE(body.GetUint64(number));
    ASSERT_TRUE(body.GetOid(arcs));
    ASSERT_TRUE(body.GetAsn1(ContextConstructed(0), tagged));
    ASSERT_TRUE(tagged.GetAsn1(kOctetString, octets));
    ASSERT_TRUE(body.GetBitString(bits, unused));
    ASSERT_TRUE(body.GetBool(flag));
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(arcs, (std::vector<int>{1, 2, 840, 113549}));
    EXPECT_EQ(ToHex(octets), "6162");
    EXPECT_EQ(ToHex(bits), "FFF0");
    EXPECT_EQ(unused, 4);
    EXPECT_TRUE(flag);
}

TEST(DerReaderTest, WrongTagTakesNothing) {
    const std::vector<uint8_t> input = Hex("020105 0500");
    DerReader reader(input);
    std::span<const uint8_t> content;
    EXPECT_FALSE(reader.GetAsn1(kOctetString, content));
    EXPECT_FALSE(reader.GetAsn1(kSequence, content));
    EXPECT_FALSE(reader.SkipAsn1(ContextPrimitive(2)));
    EXPECT_EQ(reader.size(), input.size());
    Tag tag = 0;
    ASSERT_TRUE(reader.PeekTag(tag));
    EXPECT_EQ(tag, kInteger);
    ASSERT_TRUE(reader.SkipAsn1(kInteger));
    EXPECT_TRUE(reader.NextIs(kNull));
}

TEST(DerReaderTest, OptionalElements) {
    const std::vector<uint8_t> input = Hex("A1020500 A3030201FF 0400");
    DerReader reader(input), inner;
    bool present = true;
    ASSERT_TRUE(reader.GetOptionalAsn1(ContextConstructed(0), inner, present));
    EXPECT_FALSE(present);
    ASSERT_TRUE(reader.SkipOptionalAsn1(ContextConstructed(1)));
    ASSERT_TRUE(reader.SkipOptionalAsn1(ContextConstructed(2)));
    ASSERT_TRUE(reader.GetOptionalAsn1(ContextConstructed(3), inner, present));
    EXPECT_TRUE(present);
    EXPECT_EQ(ToHex(inner.Remaining()), "0201FF");
    EXPECT_TRUE(reader.SkipAsn1(kOctetString));
    EXPECT_TRUE(reader.empty());

    // A present element that does not fit is an error, not an absence.
    const std::vector<uint8_t> cut = Hex("A0050500");
    DerReader bad(cut);
    EXPECT_FALSE(bad.GetOptionalAsn1(ContextConstructed(0), inner, present));
}

TEST(DerReaderTest, ElementReportsItsHeader) {
    std::vector<uint8_t> input = Hex("0481 80");
    input.resize(3 + 128, 0x5A);
    input.push_back(0x05);
    input.push_back(0x00);
    DerReader reader(input);
    DerElement element;
    ASSERT_TRUE(reader.GetElement(kOctetString, element));
    EXPECT_EQ(element.headerLength, 3u);
    EXPECT_EQ(element.whole.size(), 131u);
    EXPECT_EQ(element.content().size(), 128u);
    EXPECT_EQ(element.whole.data(), input.data());
    ASSERT_TRUE(reader.GetAnyElement(element));
    EXPECT_EQ(element.tag, kNull);
    EXPECT_TRUE(reader.empty());

    const std::vector<uint8_t> high = Hex("BF814803020100");
    DerReader tagged(high);
    ASSERT_TRUE(tagged.GetAnyElement(element));
    EXPECT_EQ(element.tag, ContextConstructed(200));
    EXPECT_EQ(element.headerLength, 4u);
}

TEST(DerReaderTest, HeaderIsReadWithoutItsContent) {
    struct Case {
        const char* why;
        std::string input;
        bool ber;
        bool ok;
        Tag tag;
        size_t headerLength;
        size_t contentLength;
        bool indefinite;
    };
    const Case cases[] = {
        {"content cut off", "0405 6162", false, true, kOctetString, 2, 5, false},
        {"long form", "048180", false, true, kOctetString, 3, 128, false},
        {"high tag number", "BF8148 03", false, true, ContextConstructed(200), 4, 3, false},
        {"indefinite in BER", "3080", true, true, kSequence, 2, 0, true},
        {"indefinite in DER", "3080", false, false, 0, 0, 0, false},
        {"indefinite primitive in BER", "0480", true, false, 0, 0, 0, false},
        {"long form for a short length", "048105", false, false, 0, 0, 0, false},
        {"long form for a short length in BER", "048105", true, true, kOctetString, 3, 5, false},
        {"no length octet", "04", false, false, 0, 0, 0, false},
        {"nothing", "", false, false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = Hex(c.input);
        const DerReader reader = c.ber ? DerReader::Ber(input) : DerReader(input);
        DerHeader header;
        ASSERT_EQ(reader.PeekHeader(header), c.ok) << c.why;
        EXPECT_EQ(reader.size(), input.size()) << c.why;
        if (!c.ok) continue;
        EXPECT_EQ(header.tag, c.tag) << c.why;
        EXPECT_EQ(header.headerLength, c.headerLength) << c.why;
        EXPECT_EQ(header.contentLength, c.contentLength) << c.why;
        EXPECT_EQ(header.indefinite, c.indefinite) << c.why;
    }
}

TEST(DerReaderTest, IntegersAndIdentifiers) {
    struct Case {
        const char* why;
        std::string input;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"zero", "020100", true, 0},
        {"00 keeps the sign", "020200FF", true, 255},
        {"largest", "020900FFFFFFFFFFFFFFFF", true, UINT64_MAX},
        {"above 2^64", "0209010000000000000000", false, 0},
        {"negative", "0201FF", false, 0},
        {"redundant 00", "0202007F", false, 0},
        {"redundant FF", "0202FF80", false, 0},
        {"empty", "0200", false, 0},
        {"not an integer", "0A0101", false, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = Hex(c.input);
        DerReader reader(input);
        uint64_t value = 0;
        EXPECT_EQ(reader.GetUint64(value), c.ok) << c.why;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.why;
        }
        EXPECT_EQ(reader.empty(), c.ok) << c.why;
    }

    const std::vector<uint8_t> big = Hex("022100" + std::string(64, 'F'));
    DerReader reader(big);
    std::span<const uint8_t> magnitude;
    ASSERT_TRUE(reader.GetUnsignedInteger(magnitude));
    EXPECT_EQ(ToHex(magnitude), std::string(64, 'F'));

    struct Oid {
        const char* why;
        std::string input;
        std::vector<int> arcs;  // empty: refused
    };
    const Oid oids[] = {
        {"sm2", "06082A811CCF55018236", {1, 2, 156, 10197, 1, 310}},
        {"first arc 2 beyond 39", "0603883703", {2, 999, 3}},
        {"leading zero group", "06032A8001", {}},
        {"cut off", "06022A86", {}},
        {"empty", "0600", {}},
        {"arc above 2^31", "06062A8880808000", {}},
    };
    for (const Oid& c : oids) {
        const std::vector<uint8_t> input = Hex(c.input);
        DerReader reader(input);
        std::vector<int> arcs;
        EXPECT_EQ(reader.GetOid(arcs), !c.arcs.empty()) << c.why;
        if (!c.arcs.empty()) {
            EXPECT_EQ(arcs, c.arcs) << c.why;
        }
    }
}

TEST(DerReaderTest, RefusesInvalidDer) {
    struct Case {
        const char* why;
        std::string input;
        bool badIdentifier;
    };
    const Case cases[] = {
        {"indefinite length", "3080 0500 0000", false},
        {"long form for a short length", "30810100", false},
        {"leading zero length octet", "3082007F00", false},
        {"five length octets", "30850000000001", false},
        {"length beyond the input", "3003 0500", false},
        {"length octets cut off", "3082", false},
        {"no length octet", "30", false},
        {"tag 30 in the high form", "3F1E00", true},
        {"tag with a leading zero group", "3F801F00", true},
        {"tag cut off", "3F81", true},
        {"tag beyond 29 bits", "3F8280808000 00", true},
        {"nothing", "", true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = Hex(c.input);
        DerReader reader(input);
        DerElement element;
        Tag tag = 0;
        EXPECT_FALSE(reader.GetAnyElement(element)) << c.why;
        EXPECT_EQ(reader.size(), input.size()) << c.why;
        EXPECT_EQ(reader.PeekTag(tag), !c.badIdentifier) << c.why;
    }

    struct BitCase {
        const char* why;
        std::string input;
    };
    const BitCase bitStrings[] = {
        {"8 unused bits", "030208FF"},        {"unused bits without octets", "030101"},
        {"unused bits not zero", "030204FF"}, {"no unused-bits octet", "0300"},
        {"constructed", "2303030100"},
    };
    for (const BitCase& c : bitStrings) {
        const std::vector<uint8_t> input = Hex(c.input);
        DerReader reader(input);
        std::span<const uint8_t> octets;
        int unused = 0;
        EXPECT_FALSE(reader.GetBitString(octets, unused)) << c.why;
        EXPECT_EQ(reader.size(), input.size()) << c.why;
    }
}

TEST(DerReaderTest, OctetsAndDelimitedTexts) {
    // Two zero-terminated names and the empty name that ends the list.
    const std::vector<uint8_t> input = Hex("6B657931 00 6B6579 00 00 0102");
    DerReader reader(input);
    std::span<const uint8_t> name, rest;
    ASSERT_TRUE(reader.GetUntil(0x00, name));
    EXPECT_EQ(ToHex(name), "6B657931");
    ASSERT_TRUE(reader.GetUntil(0x00, name));
    EXPECT_EQ(ToHex(name), "6B6579");
    ASSERT_TRUE(reader.GetUntil(0x00, name));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(reader.GetUntil(0x00, name));
    EXPECT_FALSE(reader.GetBytes(3, rest));
    uint8_t octet = 0;
    ASSERT_TRUE(reader.GetU8(octet));
    EXPECT_EQ(octet, 0x01);
    ASSERT_TRUE(reader.Skip(1));
    EXPECT_FALSE(reader.Skip(1));
    EXPECT_FALSE(reader.GetU8(octet));
}

}  // namespace
}  // namespace quilmark::der

namespace quilmark::der {
namespace {

// A BER reader takes what RFC 5652 messages may carry: indefinite lengths on constructed
// elements, non-minimal lengths and a constructed OCTET STRING, whose pieces it joins.
TEST(BerReaderTest, ReadsIndefiniteLengthsAndJoinsConstructedStrings) {
    struct Case {
        const char* why;
        std::string input;
        std::string content;  // of the OCTET STRING inside the SEQUENCE, hex; "!" for refused
    };
    const Case cases[] = {
        {"definite", "3003 040161", "61"},
        {"indefinite sequence", "3080 040161 0000", "61"},
        {"long form for a short length", "308103 040161", "61"},
        {"constructed string in pieces", "3080 2480 040161 04026263 0000 0000", "616263"},
        {"nested constructed string", "3080 2480 2406 040161 040162 0000 0000", "6162"},
        {"definite constructed string", "3009 2407 040161 04026263", "616263"},
        {"no end-of-contents", "3080 040161", "!"},
        {"indefinite primitive", "3080 0480 61 0000 0000", "!"},
        {"a piece that is no OCTET STRING", "3080 2480 0C0161 0000 0000", "!"},
        {"end-of-contents cut off", "3080 040161 00", "!"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = Hex(c.input);
        DerReader top = DerReader::Ber(input), sequence;
        std::span<const uint8_t> content;
        std::vector<uint8_t> joined;
        const bool read = top.GetAsn1(kSequence, sequence) &&
                          sequence.GetOctetString(content, joined) && sequence.empty() &&
                          top.empty();
        if (std::string(c.content) == "!") {
            EXPECT_FALSE(read) << c.why;
        } else {
            ASSERT_TRUE(read) << c.why;
            EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.end()), Hex(c.content))
                << c.why;
        }
    }
    // The same input stays refused by a DER reader.
    const std::vector<uint8_t> indefinite = Hex("3080 040161 0000");
    DerReader strict(indefinite), ignored;
    EXPECT_FALSE(strict.GetAsn1(kSequence, ignored));
}

TEST(BerReaderTest, DeepNestingIsRefusedNotRecursedInto) {
    std::vector<uint8_t> input;
    for (int i = 0; i < 100000; ++i) input.insert(input.end(), {0x30, 0x80});
    for (int i = 0; i < 100000; ++i) input.insert(input.end(), {0x00, 0x00});
    DerReader reader = DerReader::Ber(input), ignored;
    EXPECT_FALSE(reader.GetAsn1(kSequence, ignored));

    std::vector<uint8_t> strings;
    for (int i = 0; i < 100000; ++i) strings.insert(strings.end(), {0x24, 0x80});
    for (int i = 0; i < 100000; ++i) strings.insert(strings.end(), {0x00, 0x00});
    DerReader pieces = DerReader::Ber(strings);
    std::span<const uint8_t> content;
    std::vector<uint8_t> joined;
    EXPECT_FALSE(pieces.GetOctetString(content, joined));
}

}  // namespace
}  // namespace quilmark::der
