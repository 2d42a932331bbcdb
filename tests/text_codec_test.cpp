// Reply encodings and the request's percent-decoding.
#include "service/common/text_codec.h"

#include <gtest/gtest.h>

#include "service/operation/web_server_base.h"

namespace quilmark {
namespace {

TEST(TextCodec, IntToText) {
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(-20001), "-20001");
    EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntToText(1234567), "1234567");
}

TEST(TextCodec, PercentEncodings) {
    struct Case {
        std::string plain, once, twice;
    } cases[] = {
        {"a+b", "a%2Bb", "a%252Bb"},
        {" ", "%20", "%2520"},
        {"AZaz09-_.~!*'()", "AZaz09-_.~!*'()", "AZaz09-_.~!*'()"},
        {"\xE4\xB8\xAD/=&", "%E4%B8%AD%2F%3D%26", "%25E4%25B8%25AD%252F%253D%2526"},
        {std::string("\0\xff", 2), "%00%FF", "%2500%25FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncode(c.plain), c.once);
        EXPECT_EQ(PercentEncodeTwice(c.plain), c.twice);
        EXPECT_EQ(PercentDecodeTwice(c.twice), c.plain);
    }
}

// The one-pass form agrees with two passes of PercentEncode for every byte value, alone and
// between bytes that are copied, in short texts and around the 32-byte blocks long ones are
// counted in.
TEST(TextCodec, PercentEncodeTwiceIsPercentEncodeTwice) {
    for (int c = 0; c < 256; ++c) {
        const std::string alone(1, static_cast<char>(c));
        const std::string inside = "ab" + alone + "c" + alone;
        for (const std::string& text : {alone, inside}) {
            EXPECT_EQ(PercentEncodeTwice(text), PercentEncode(PercentEncode(text))) << c;
        }
        for (size_t at : {0, 31, 32, 63, 64, 99}) {
            std::string text = "AZaz09-_.~!*'()" + std::string(85, 'q');
            text[at] = static_cast<char>(c);
            EXPECT_EQ(PercentEncodeTwice(text), PercentEncode(PercentEncode(text))) << c << at;
        }
    }
    EXPECT_EQ(PercentEncodeTwice(""), "");
}

// Written over its own buffer: the same text when the buffer has room for it; else nothing
// changes.
TEST(TextCodec, PercentEncodeTwiceInPlace) {
    for (int c = 0; c < 256; ++c) {
        // Long texts hold every unreserved mark and the byte around the 32-byte blocks.
        std::string text = "ab" + std::string(1, static_cast<char>(c)) + "c%";
        if (c % 2 == 1) {
            text = "AZaz09-_.~!*'()" + std::string(85, 'q');
            text[static_cast<size_t>(c) % 100] = static_cast<char>(c);
        }
        const std::string expected = PercentEncode(PercentEncode(text));
        std::string buffer = text + std::string(expected.size() - text.size(), '-');
        auto size = PercentEncodeTwiceInPlace(buffer, text.size());
        ASSERT_TRUE(size.has_value()) << c;
        EXPECT_EQ(buffer.substr(0, *size), expected) << c;
        if (expected.size() == text.size()) continue;

        std::string tight = text + std::string(expected.size() - text.size() - 1, '-');
        const std::string before = tight;
        EXPECT_FALSE(PercentEncodeTwiceInPlace(tight, text.size()).has_value()) << c;
        EXPECT_EQ(tight, before) << c;
    }
}

// Only what would end or break a JSON string changes; everything else, UTF-8 included, stays.
TEST(TextCodec, JsonStringText) {
    struct Case {
        std::string plain, json;
    } cases[] = {
        {"MY", "MY"},
        {"Microsoft Base Cryptographic Provider v1.0",
         "Microsoft Base Cryptographic Provider v1.0"},
        {"\"abc\" is not a key=value pair", "\\\"abc\\\" is not a key=value pair"},
        {"C:\\x86", "C:\\\\x86"},
        {"line\nnext\t\x7f", "line\\u000Anext\\u0009\x7f"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonStringText(c.plain), c.json) << c.plain;
}

TEST(TextCodec, PercentDecodeRules) {
    EXPECT_EQ(PercentDecode("%41%61%7e+"), "Aa~+");
    EXPECT_EQ(PercentDecode("%G0"), std::string(1, char(16 * 16)));  // G counts 16, mod 256
    EXPECT_EQ(PercentDecode("ab%"), "ab%");
    EXPECT_EQ(PercentDecode("ab%4"), "ab%4");
    EXPECT_EQ(PercentDecodeTwice("%2541"), "A");
}

// In place over the text's own bytes, with the bytes after the decoded length left to the caller.
TEST(TextCodec, PercentDecodeInPlaceGivesTheCopysText) {
    for (std::string_view text :
         {"", "plain", "%41b%", "a%2541%4", "%%%41%%", "ab%4", "%", "%252541", "%25%34%31"}) {
        std::string buffer(text);
        buffer.resize(PercentDecodeInPlace(buffer));
        EXPECT_EQ(buffer, PercentDecode(text)) << text;
        std::string twice(text);
        twice.resize(PercentDecodeTwiceInPlace(twice));
        EXPECT_EQ(twice, PercentDecode(PercentDecode(text))) << text;
    }
}

}  // namespace
}  // namespace quilmark
