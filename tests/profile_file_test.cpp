/*
 * Checks the profile readers against files the fixture writes into a fresh profile folder.
 * GetProfileString returns the first matching key's value, matches names without regard to case,
 * trims spaces and removes one matching pair of quotes. GetProfileInt reads a signed decimal
 * prefix. Each call opens the file again, and a missing file, section or key gives the caller's
 * fallback.
 */
#include "service/platform/profile_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/scoped_profile.h"

namespace quilmark::platform {
namespace {

class ProfileFileTest : public ::testing::Test {
  protected:
    // Binary mode keeps "\r\n" as written, and opening for output truncates, so a second Write
    // replaces the file instead of adding to it.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    testing::ScopedProfile profile_;
    // Must stay declared after profile_, because members are built in declaration order and the
    // folder has to exist first.
    std::string path_ = profile_.folder() + "/settings.ini";
};

TEST_F(ProfileFileTest, ReadsStringsWithTheWindowsRules) {
    Write(
        "\xEF\xBB\xBF; comment\r\n"
        "[Setting]\r\n"
        "  VALUE =  \"https://bank.example\"  \r\n"
        "value=second\r\n"
        "[other]\n"
        "quoted='single'\n"
        "half=\"open\n"
        "empty=\n"
        "noequals\n"
        "[ spaced ]\n"
        "key = a = b\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"setting", "value", "https://bank.example"},  // names without regard to case, first wins
        {"SETTING", "Value", "https://bank.example"},
        {"other", "quoted", "single"},
        {"other", "half", "\"open"},  // only a matching pair of quotes is removed
        {"other", "empty", ""},
        {"other", "noequals", "fallback"},
        {"spaced", "key", "a = b"},
        {"missing", "value", "fallback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetProfileString(c.section, c.key, "fallback", 260, path_), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(ProfileFileTest, CutsValuesToTheBuffer) {
    Write("[setting]\nvalue=" + std::string(300, 'x') + "\n");
    // A size of 260 returns at most 259 characters, keeping one slot free as a terminated buffer
    // would, so 300 x's come back as 259.
    EXPECT_EQ(GetProfileString("setting", "value", "", 260, path_), std::string(259, 'x'));
}

TEST_F(ProfileFileTest, MissingFileGivesTheFallback) {
    EXPECT_EQ(GetProfileString("a", "b", "dflt", 260, path_ + ".none"), "dflt");
    EXPECT_EQ(GetProfileInt("a", "b", 7, path_ + ".none"), 7);
}

TEST_F(ProfileFileTest, ReadsIntegersAsASignedDecimalPrefix) {
    Write(
        "[port1]\nport=5000\n[port2]\nport=-1\n[port3]\nport=abc\n[port4]\nport=123abc\n"
        "[port5]\nport=\"8443\"\n[port6]\nport=99999999999\n[port7]\nport=\n");
    EXPECT_EQ(GetProfileInt("port1", "port", 0, path_), 5000);
    EXPECT_EQ(GetProfileInt("PORT2", "PORT", 0, path_), -1);
    EXPECT_EQ(GetProfileInt("port3", "port", 0, path_), 0);
    EXPECT_EQ(GetProfileInt("port4", "port", 0, path_), 123);
    EXPECT_EQ(GetProfileInt("port5", "port", 0, path_), 8443);
    // 99999999999 does not fit in 32 bits, so the result is held at INT32_MAX instead of wrapping.
    EXPECT_EQ(GetProfileInt("port6", "port", 0, path_), INT32_MAX);
    // A key that is present with an empty value reads as 0, not the fallback 9; only the missing
    // section in the next check gives 9.
    EXPECT_EQ(GetProfileInt("port7", "port", 9, path_), 0);
    EXPECT_EQ(GetProfileInt("port8", "port", 9, path_), 9);
}

TEST_F(ProfileFileTest, IsReadAfreshAtEveryCall) {
    Write("[s]\nk=1\n");
    EXPECT_EQ(GetProfileInt("s", "k", 0, path_), 1);
    Write("[s]\nk=2\n");
    EXPECT_EQ(GetProfileInt("s", "k", 0, path_), 2);
}

}  // namespace
}  // namespace quilmark::platform
