// The layer's file-backed registry: the hive file format, key and value rules, and how a hive
// file is updated.
#include "service/platform/com/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/scoped_profile.h"

namespace quilmark {
namespace {

using platform::RegistryHive;
using platform::RegistryKeys;
using platform::RegistryStatus;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RegistryKeys, RoundTripsNamesAndValuesWithEveryEscape) {
    RegistryKeys keys;
    ASSERT_TRUE(keys.SetValue("Software\\Classes\\Odd", "", "back\\slash \"quoted\"\nline\r"));
    ASSERT_TRUE(keys.SetValue("Software\\Classes\\Odd", "name=with\"quote", "\u7c7b\u578b"));
    ASSERT_TRUE(keys.CreateKey("Software\\Classes\\Empty"));

    auto parsed = RegistryKeys::Parse(keys.Serialize());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Serialize(), keys.Serialize());
    EXPECT_EQ(parsed->GetValue("software\\CLASSES\\odd", ""), "back\\slash \"quoted\"\nline\r");
    EXPECT_EQ(parsed->GetValue("Software\\Classes\\Odd", "NAME=WITH\"QUOTE"), "\u7c7b\u578b");
    EXPECT_TRUE(parsed->KeyExists("Software\\Classes\\Empty"));
    EXPECT_TRUE(parsed->KeyExists("Software"));
}

TEST(RegistryKeys, SubKeysAreTheDirectChildrenOnly) {
    RegistryKeys keys;
    keys.CreateKey("A\\B\\C");
    keys.CreateKey("A\\b2");
    keys.CreateKey("A!");  // sorts between "A" and "A\..." and is no child
    keys.CreateKey("AB");
    EXPECT_EQ(keys.SubKeys("a"), (std::vector<std::string>{"B", "b2"}));
    EXPECT_FALSE(keys.DeleteKey("A\\B"));  // has a subkey
    EXPECT_TRUE(keys.DeleteKey("A\\B\\C"));
    EXPECT_TRUE(keys.DeleteKey("A\\B"));
    EXPECT_TRUE(keys.DeleteTree("a"));
    EXPECT_FALSE(keys.KeyExists("A\\b2"));
    EXPECT_TRUE(keys.KeyExists("A!"));
    EXPECT_TRUE(keys.KeyExists("AB"));
}

TEST(RegistryKeys, MalformedPathsAreRefused) {
    RegistryKeys keys;
    for (const char* path : {"", "\\A", "A\\", "A\\\\B", "A\nB"}) {
        EXPECT_FALSE(keys.CreateKey(path)) << path;
        EXPECT_FALSE(keys.SetValue(path, "", "x")) << path;
    }
    EXPECT_TRUE(keys.empty());
}

struct BadFile {
    const char* name;
    const char* text;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

const BadFile kBadFiles[] = {
    {"ValueBeforeAnyKey", "@=\"x\"\n"},
    {"UnclosedSection", "[A\n"},
    {"EmptyName", "[A\\\\B]\n"},
    {"UnquotedValue", "[A]\n@=x\n"},
    {"UnknownEscape", "[A]\n@=\"\\t\"\n"},
    {"TrailingText", "[A]\n@=\"x\" y\n"},
    {"UnterminatedQuote", "[A]\n\"name=\"x\"\n"},
};

class RegistryBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RegistryBadFile, IsRefusedAndNeverOverwritten) {
    EXPECT_FALSE(RegistryKeys::Parse(GetParam().text));

    testing::TemporaryFolder folder;
    std::string path = folder.path() + "/machine.reg";
    testing::ScopedEnvironment machine("QUILMARK_REGISTRY_MACHINE", path);
    WriteText(path, GetParam().text);
    bool changed = false;
    EXPECT_EQ(platform::UpdateRegistryHive(RegistryHive::kMachine,
                                           [&](RegistryKeys&) { changed = true; }),
              RegistryStatus::kBadFile);
    EXPECT_FALSE(changed);
    EXPECT_EQ(ReadText(path), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryHiveFiles, UserHiveLivesInTheProfileAndSettingsMoveBoth) {
    testing::ScopedProfile profile;
    testing::ScopedEnvironment user("QUILMARK_REGISTRY_USER", std::nullopt);
    testing::ScopedEnvironment machine("QUILMARK_REGISTRY_MACHINE", std::nullopt);
    EXPECT_EQ(platform::RegistryHiveFile(RegistryHive::kCurrentUser),
              profile.root() + "/registry/user.reg");
    EXPECT_EQ(platform::RegistryHiveFile(RegistryHive::kMachine),
              "/var/lib/orvex-quilmark/registry/machine.reg");

    // An absent hive reads as empty; an update creates the folder and the file.
    RegistryKeys keys;
    ASSERT_EQ(platform::ReadRegistryHive(RegistryHive::kCurrentUser, &keys), RegistryStatus::kOk);
    EXPECT_TRUE(keys.empty());
    ASSERT_EQ(platform::UpdateRegistryHive(RegistryHive::kCurrentUser,
                                           [](RegistryKeys& k) { k.SetValue("K", "v", "1"); }),
              RegistryStatus::kOk);
    ASSERT_EQ(platform::ReadRegistryHive(RegistryHive::kCurrentUser, &keys), RegistryStatus::kOk);
    EXPECT_EQ(keys.GetValue("k", "V"), "1");

    std::string moved = profile.folder() + "/elsewhere/user.reg";
    testing::ScopedEnvironment movedUser("QUILMARK_REGISTRY_USER", moved);
    EXPECT_EQ(platform::RegistryHiveFile(RegistryHive::kCurrentUser), moved);
}

TEST(RegistryHiveFiles, AnUnwritablePlaceIsAFailureNotALoss) {
    testing::TemporaryFolder folder;
    std::string blocker = folder.path() + "/not-a-folder";
    WriteText(blocker, "x");
    std::string path = blocker + "/machine.reg";
    testing::ScopedEnvironment machine("QUILMARK_REGISTRY_MACHINE", path);
    EXPECT_NE(platform::UpdateRegistryHive(RegistryHive::kMachine, [](RegistryKeys&) {}),
              RegistryStatus::kOk);
    EXPECT_EQ(ReadText(blocker), "x");
}

}  // namespace
}  // namespace quilmark
