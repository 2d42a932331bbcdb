#include "service/common/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "testing/octets.h"

namespace quilmark {
namespace {

using quilmark::testing::Hex;
using quilmark::testing::Octets;
using quilmark::testing::ToHex;

TEST(Base64Test, EncodesGroupsWithFilling) {
    struct Case {
        std::vector<uint8_t> octets;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {Octets("a"), "YQ=="},
        {Octets("ab"), "YWI="},
        {Octets("abc"), "YWJj"},
        {Octets("abcd"), "YWJjZA=="},
        {Hex("FBFF"), "+/8="},
        {Hex("C3A9"), "w6k="},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Encode(c.octets), c.text) << c.text;
}

TEST(Base64Test, DecodesWithTheLenientRules) {
    struct Case {
        const char* why;
        std::string text;
        ErrorCode code;
        std::string octets;  // hexadecimal
    };
    const Case cases[] = {
        {"plain", "YWJj", err::kOk, "616263"},
        {"line breaks and blanks", "YW\r\nJ j\n", err::kOk, "616263"},
        {"octets above 0x7F and other characters", "Y\xC3W*J\x80j", err::kOk, "616263"},
        {"one octet", "YQ==", err::kOk, "61"},
        {"two octets", "YWI=", err::kOk, "6162"},
        {"text after a filled group is ignored", "YWI=Zm9v!", err::kOk, "6162"},
        {"unfinished trailing text after filling", "YQ==Zm9", err::kOk, "61"},
        {"empty", "", err::kOk, ""},
        {"only skipped characters", " \r\n", err::kOk, ""},
        {"filling in first place", "=AAA", err::kOk, ""},
        {"filling in second place", "A=AA", err::kOk, ""},
        {"filling in third place only", "AA=A", err::kOk, ""},
        {"bad group empties earlier groups", "YWJj=AAA", err::kOk, ""},
        {"two characters", "YQ", err::kBadBase64, ""},
        {"unfinished last group", "YWJjZ", err::kBadBase64, ""},
        {"three characters", "YWI", err::kBadBase64, ""},
    };
    for (const Case& c : cases) {
        auto decoded = Base64Decode(c.text);
        ASSERT_EQ(decoded.ok(), c.code.ok()) << c.why;
        if (decoded.ok()) {
            EXPECT_EQ(ToHex(*decoded), c.octets) << c.why;
        } else {
            EXPECT_EQ(decoded.code(), c.code) << c.why;
            EXPECT_EQ(c.octets, "") << c.why;
        }
    }
}

TEST(Base64Test, WebSafeFormRoundTrips) {
    std::string text = Base64Encode(Hex("FBFFBF"));
    EXPECT_EQ(text, "+/+/");
    ToWebSafeBase64(text);
    EXPECT_EQ(text, "-_-_");
    FromWebSafeBase64(text);
    EXPECT_EQ(text, "+/+/");
    auto octets = Base64Decode(text);
    ASSERT_TRUE(octets.ok());
    EXPECT_EQ(ToHex(*octets), "FBFFBF");
}

// Every length around a group of three, in both alphabets (RFC 4648's vectors, and octets whose
// characters differ between the alphabets), and back through the decoders.
TEST(Base64Test, EncodesEveryTailLengthInBothAlphabets) {
    struct Case {
        std::vector<uint8_t> octets;
        std::string standard;
        std::string webSafe;
    };
    const Case cases[] = {
        {{}, "", ""},
        {Octets("f"), "Zg==", "Zg=="},
        {Octets("fo"), "Zm8=", "Zm8="},
        {Octets("foo"), "Zm9v", "Zm9v"},
        {Octets("foob"), "Zm9vYg==", "Zm9vYg=="},
        {Octets("fooba"), "Zm9vYmE=", "Zm9vYmE="},
        {Octets("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
        {Hex("FB"), "+w==", "-w=="},
        {Hex("FBFF"), "+/8=", "-_8="},
        {Hex("FBFFBF"), "+/+/", "-_-_"},
        {Hex("FBFFBFFB"), "+/+/+w==", "-_-_-w=="},
        {Hex("FBFFBFFBFF"), "+/+/+/8=", "-_-_-_8="},
        {Hex("FBFFBFFBFFBF"), "+/+/+/+/", "-_-_-_-_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.octets), c.standard);
        EXPECT_EQ(WebSafeBase64Encode(c.octets), c.webSafe);
        auto standard = Base64Decode(c.standard);
        ASSERT_TRUE(standard.ok()) << c.standard;
        EXPECT_EQ(*standard, c.octets) << c.standard;
        auto webSafe = Base64DecodeEitherAlphabet(c.webSafe);
        ASSERT_TRUE(webSafe.ok()) << c.webSafe;
        EXPECT_EQ(*webSafe, c.octets) << c.webSafe;
    }
}

// The rules hold wherever a character falls: after whole groups as at the start, inside a group,
// and in either alphabet; the in-place form gives what Base64DecodeEitherAlphabet gives.
TEST(Base64Test, DecodesJunkAndFillingAfterWholeGroups) {
    struct Case {
        const char* why;
        std::string text;
        // Hexadecimal octets of Base64Decode and of the either-alphabet decoders; nullopt where
        // the decoder fails with err::kBadBase64.
        std::optional<std::string> standard;
        std::optional<std::string> either;
    };
    const Case cases[] = {
        {"whole groups", "Zm9vYmFy", "666F6F626172", "666F6F626172"},
        {"line break between groups", "Zm9v\r\nYmFy\n", "666F6F626172", "666F6F626172"},
        {"blank inside a later group", "Zm9vYm Fy", "666F6F626172", "666F6F626172"},
        {"junk inside a later group",
         "Zm9vY*m\xC3"
         "Fy",
         "666F6F626172", "666F6F626172"},
        {"filling after a group", "Zm9vYg==Zm9v", "666F6F62", "666F6F62"},
        {"one filling after a group", "Zm9vYmE=", "666F6F6261", "666F6F6261"},
        {"filling first in a later group", "Zm9v====", "", ""},
        {"filling third only in a later group", "Zm9vYm=y", "", ""},
        {"web-safe characters", "Zm9v-_-_", "666F6F", "666F6FFBFFBF"},
        {"both alphabets in one group", "+/-_", std::nullopt, "FBFFBF"},
        {"a lone filling after groups", "Zm9vYmFy=", std::nullopt, std::nullopt},
        {"one character after groups", "Zm9vYmFyZ", std::nullopt, std::nullopt},
        {"three characters after groups", "Zm9vYmFyZm9", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto standard = Base64Decode(c.text);
        auto either = Base64DecodeEitherAlphabet(c.text);
        std::string text = c.text;
        auto inPlace = Base64DecodeInPlace(text);
        ASSERT_EQ(standard.ok(), c.standard.has_value()) << c.why;
        ASSERT_EQ(either.ok(), c.either.has_value()) << c.why;
        ASSERT_EQ(inPlace.ok(), c.either.has_value()) << c.why;
        if (standard.ok()) {
            EXPECT_EQ(ToHex(*standard), *c.standard) << c.why;
        } else {
            EXPECT_EQ(standard.code(), err::kBadBase64) << c.why;
        }
        if (!either.ok()) {
            EXPECT_EQ(either.code(), err::kBadBase64) << c.why;
            EXPECT_EQ(inPlace.code(), err::kBadBase64) << c.why;
            continue;
        }
        EXPECT_EQ(ToHex(*either), *c.either) << c.why;
        EXPECT_EQ(ToHex(Octets(std::string_view(text).substr(0, *inPlace))), *c.either) << c.why;
    }
}

// Long texts are decoded 32 characters at a time where the processor can, and by the rules
// wherever a block holds anything else: one junk character or "=" anywhere, around every block
// edge, gives what the rules give.
TEST(Base64Test, DecodesLongTextsByTheRulesWhereverJunkOrFillingFalls) {
    std::mt19937 random(11);
    std::vector<uint8_t> octets(150);
    for (auto& octet : octets) octet = static_cast<uint8_t>(random());
    auto decodesTo = [](auto decoded, std::span<const uint8_t> expected) {
        return decoded.ok() &&
               std::equal(decoded->begin(), decoded->end(), expected.begin(), expected.end());
    };
    for (size_t length : {size_t{24}, size_t{47}, size_t{48}, size_t{72}, size_t{150}}) {
        const std::span<const uint8_t> input(octets.data(), length);
        const std::string standard = Base64Encode(input);
        const std::string webSafe = WebSafeBase64Encode(input);
        EXPECT_TRUE(decodesTo(Base64Decode(standard), input)) << length;
        EXPECT_TRUE(decodesTo(Base64DecodeEitherAlphabet(webSafe), input)) << length;
        std::string inPlace = webSafe;
        auto size = Base64DecodeInPlace(inPlace);
        ASSERT_TRUE(size.ok()) << length;
        EXPECT_EQ(Octets(std::string_view(inPlace).substr(0, *size)),
                  std::vector<uint8_t>(input.begin(), input.end()))
            << length;
        // "-" and "_" are junk to the standard decoder: the web-safe text loses those characters.
        std::string withoutWebSafe = webSafe;
        std::erase_if(withoutWebSafe, [](char c) { return c == '-' || c == '_'; });
        const auto webSafeAsStandard = Base64Decode(webSafe);
        const auto withoutAsStandard = Base64Decode(withoutWebSafe);
        EXPECT_EQ(webSafeAsStandard.ok(), withoutAsStandard.ok()) << length;
        if (withoutAsStandard.ok()) {
            EXPECT_EQ(*webSafeAsStandard, *withoutAsStandard) << length;
        }

        const size_t wholeGroupCharacters = length / 3 * 4;
        for (size_t at = 0; at <= standard.size(); ++at) {
            for (char junk : {'\n', '*', '\x80', '\xff'}) {
                std::string text = standard;
                text.insert(at, 1, junk);
                EXPECT_TRUE(decodesTo(Base64Decode(text), input)) << length << " " << at;
                EXPECT_TRUE(decodesTo(Base64DecodeEitherAlphabet(text), input)) << length;
            }
            if (at >= wholeGroupCharacters) continue;
            // "=" where a group's fourth character would be ends the text there ("xxx="); as a
            // group's first, second or third character it leaves nothing.
            std::string text = standard;
            text.insert(at, 1, '=');
            const size_t kept = at % 4 == 3 ? at / 4 * 3 + 2 : 0;
            EXPECT_TRUE(decodesTo(Base64Decode(text), input.first(kept))) << length << " " << at;
        }
    }
}

// What the lenient rules skip or stop at, the strict decoder of the service's own files refuses;
// text in the written form decodes the same under both.
TEST(Base64Test, StrictDecoderTakesOnlyTheWrittenForm) {
    struct Case {
        const char* why;
        std::string text;
        std::optional<std::string> lenient;  // hexadecimal; nullopt for err::kBadBase64
        std::optional<std::string> strict;
    };
    const Case cases[] = {
        {"whole groups", "Zm9vYmFy", "666F6F626172", "666F6F626172"},
        {"one filling", "Zm9vYmE=", "666F6F6261", "666F6F6261"},
        {"two fillings", "Zm9vYg==", "666F6F62", "666F6F62"},
        {"empty", "", "", ""},
        {"junk skipped", "Zm9v****", "666F6F", std::nullopt},
        {"line break", "Zm9v\nYmFy", "666F6F626172", std::nullopt},
        {"text after filling", "Zm9vYg==Zm9v", "666F6F62", std::nullopt},
        {"filling in first place", "=AAA", "", std::nullopt},
        {"filling third only", "AA=A", "", std::nullopt},
        {"three fillings", "A===", "", std::nullopt},
        {"web-safe characters", "Zm9v-_-_", "666F6F", std::nullopt},
        {"cut group", "Zm9vYmF", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto lenient = Base64Decode(c.text);
        auto strict = Base64DecodeStrict(c.text);
        ASSERT_EQ(lenient.ok(), c.lenient.has_value()) << c.why;
        ASSERT_EQ(strict.ok(), c.strict.has_value()) << c.why;
        if (lenient.ok()) {
            EXPECT_EQ(ToHex(*lenient), *c.lenient) << c.why;
        }
        if (strict.ok()) {
            EXPECT_EQ(ToHex(*strict), *c.strict) << c.why;
        } else {
            EXPECT_EQ(strict.code(), err::kBadBase64) << c.why;
        }
    }
}

// HTTP Basic credentials: the characters before the first one outside the standard alphabet, a
// cut last group giving what its bits complete.
TEST(Base64Test, PrefixDecoderStopsAtTheFirstOtherCharacter) {
    struct Case {
        const char* why;
        std::string text;
        std::string octets;  // hexadecimal
    };
    const Case cases[] = {
        {"whole groups", "dXNlcjpwdw", "757365723A7077"},
        {"filled", "dXNlcjpwdw==", "757365723A7077"},
        {"stops at filling", "YQ==YWJj", "61"},
        {"stops at a blank", "YWJj ZGVm", "616263"},
        {"stops at a web-safe character", "YWJj-_8", "616263"},
        {"two characters left", "YWJjZA", "61626364"},
        {"three characters left", "YWJjZGU", "6162636465"},
        {"one character left", "YWJjZ", "616263"},
        {"nothing", "", ""},
        {"other character first", "*YWJj", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(Base64DecodePrefix(c.text)), c.octets) << c.why;
}

// The encoder agrees with the openssl command line over every octet value and every tail length.
TEST(Base64Test, MatchesOpensslCommandLine) {
    std::vector<uint8_t> octets(1000);
    std::mt19937 random(7);
    for (size_t i = 0; i < octets.size(); ++i)
        octets[i] = static_cast<uint8_t>(i < 256 ? i : random());
    for (size_t length : {size_t{998}, size_t{999}, size_t{1000}}) {
        // Named after the process: test runs of other checkouts share the temporary folder.
        const std::string path =
            ::testing::TempDir() + "base64_input_" + std::to_string(getpid()) + ".bin";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(octets.data(), 1, length, file);
        std::fclose(file);
        FILE* pipe = popen(("openssl base64 -A -in " + path).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string expected;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            expected.append(buffer, n);
        ASSERT_EQ(pclose(pipe), 0);
        std::remove(path.c_str());
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();
        std::span<const uint8_t> input(octets.data(), length);
        EXPECT_EQ(Base64Encode(input), expected) << length;
        auto decoded = Base64Decode(expected);
        ASSERT_TRUE(decoded.ok());
        EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), input.begin(), input.end()));
    }
}

// The encoder takes octets in blocks of several sizes (24 octets, 12,288 through a buffer) with
// the groups left over after each: every length up to several blocks, and the lengths around the
// larger block, agree with OpenSSL's encoder in both alphabets, starting at every alignment, and
// so does the web-safe text made a part at a time.
TEST(Base64Test, EncodesAroundEveryBlockBoundary) {
    std::vector<uint8_t> octets(3 * 4096 * 2 + 64);
    std::mt19937 random(11);
    for (size_t i = 0; i < octets.size(); ++i)
        octets[i] = static_cast<uint8_t>(i < 256 ? 255 - i : random());
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 200; ++length) lengths.push_back(length);
    for (size_t around : {size_t{3 * 4096}, size_t{3 * 4096 * 2}})
        for (size_t length = around - 40; length <= around + 40; ++length)
            lengths.push_back(length);
    for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
        for (size_t length : lengths) {
            std::span<const uint8_t> input(octets.data() + start, length);
            std::string expected((length + 2) / 3 * 4 + 1, '\0');
            expected.resize(static_cast<size_t>(
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), input.data(),
                                static_cast<int>(length))));
            ASSERT_EQ(Base64Encode(input), expected) << start << " " << length;
            ToWebSafeBase64(expected);
            ASSERT_EQ(WebSafeBase64Encode(input), expected) << start << " " << length;
            // Made a part at a time, as a reply sends it.
            for (size_t partSize : {size_t{4}, size_t{32}, size_t{44}}) {
                std::string parts(expected.size(), '\0');
                for (size_t at = 0; at < parts.size(); at += partSize) {
                    WebSafeBase64EncodePart(
                        input, at,
                        std::span(parts.data() + at, std::min(partSize, parts.size() - at)));
                }
                ASSERT_EQ(parts, expected) << start << " " << length << " " << partSize;
            }
        }
    }
}

}  // namespace
}  // namespace quilmark
