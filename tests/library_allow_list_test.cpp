/*
 * Tests for the library allow list. Each test builds a private root-owned folder with "vendor" and
 * "cache" subfolders, library files, a link and a list file that has an [SKF] and an [extension]
 * section. A LibraryAllowList is made from the list's path, a flag for whether the list must be
 * root's, and the folders that requests write into. Check() answers allowed, the path to load and
 * a reason; Listed() and ListRefusal() show what the list holds and why it counts for nothing.
 */
#include "service/platform/library_allow_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quilmark::platform {
namespace {

namespace fs = std::filesystem;

class LibraryAllowListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only files that this account cannot change pass, and an account's own files it can
        // always change: the listed libraries pass only for root, as CI runs the tests.
        if (geteuid() != 0) GTEST_SKIP() << "the listed libraries pass only when run as root";
        // TempDir() ends in a separator; mkdtemp() replaces the X's in place, so the pattern then
        // names the created folder.
        std::string pattern = ::testing::TempDir() + "allow_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Canonical, so that the load paths Check() resolves for links and dotted paths compare
        // equal to the paths built from dir_.
        dir_ = fs::canonical(pattern);
        fs::create_directories(dir_ / "vendor");
        fs::create_directories(dir_ / "cache");
        Touch(dir_ / "vendor/libskf.so");
        Touch(dir_ / "vendor/libother.so");
        // Listed in [SKF] but placed in a folder given to the list as a cache, so Check() must
        // still refuse it.
        Touch(dir_ / "cache/libplanted.so");
        fs::create_symlink(dir_ / "vendor/libskf.so", dir_ / "libskf-link.so");
        list_ = (dir_ / kLibraryListFileName).string();
        // The list mixes ';' and '#' comment lines, a blank line, an entry padded with spaces, a
        // bare name and a cache path, so that parsing must skip, trim and keep sections apart.
        std::ofstream(list_) << "; provider libraries\n"
                             << "[SKF]\n"
                             << "  " << (dir_ / "vendor/libskf.so").string() << "  \n"
                             << "\n# a bare name goes through the loader's search\n"
                             << "libbare.so\n"
                             << (dir_ / "cache/libplanted.so").string() << "\n"
                             << "[extension]\n"
                             << (dir_ / "vendor/libother.so").string() << "\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A library file only root may change (tests run as root, as CI does).
    static void Touch(const fs::path& path) {
        // Mode 0644 and, as root runs the tests, owned by root: a file no other account may
        // change.
        std::ofstream(path) << "x";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    }
    // The list as a development run names it.
    LibraryListSource Named() const { return {list_, false}; }

    fs::path dir_;
    std::string list_;
};

TEST_F(LibraryAllowListTest, OnlyListedLibrariesOfTheirSection) {
    // The cache folder is passed, so listed paths inside it are refused.
    const LibraryAllowList list(Named(), {(dir_ / "cache").string()});
    const std::string skf = (dir_ / "vendor/libskf.so").string();
    struct Case {
        const char* name;
        LibraryKind kind;
        std::string requested;
        bool allowed;
        std::string loadPath;
    };
    // A link or a dotted path passes and loads the resolved listed file; a bare name passes only
    // when it matches a bare entry exactly, with case counted; neither a listed path's file name
    // nor a path ending in a listed bare name passes.
    const Case cases[] = {
        {"listed path", LibraryKind::kSkfProvider, skf, true, skf},
        {"link to listed path", LibraryKind::kSkfProvider, (dir_ / "libskf-link.so").string(), true,
         skf},
        {"dotted path", LibraryKind::kSkfProvider, (dir_ / "vendor/../vendor/libskf.so").string(),
         true, skf},
        {"listed bare name", LibraryKind::kSkfProvider, "libbare.so", true, "libbare.so"},
        {"bare name of a listed path", LibraryKind::kSkfProvider, "libskf.so", false, ""},
        {"path ending in a listed bare name", LibraryKind::kSkfProvider,
         (dir_ / "vendor/libbare.so").string(), false, ""},
        {"other section", LibraryKind::kExtension, skf, false, ""},
        {"extension listed", LibraryKind::kExtension, (dir_ / "vendor/libother.so").string(), true,
         (dir_ / "vendor/libother.so").string()},
        {"listed but in the cache", LibraryKind::kSkfProvider,
         (dir_ / "cache/libplanted.so").string(), false, ""},
        {"missing file", LibraryKind::kSkfProvider, (dir_ / "vendor/none.so").string(), false, ""},
        {"empty", LibraryKind::kSkfProvider, "", false, ""},
        {"bare name in other case", LibraryKind::kSkfProvider, "LIBBARE.so", false, ""},
    };
    for (const Case& c : cases) {
        const LibraryAllowList::Decision decision = list.Check(c.kind, c.requested);
        EXPECT_EQ(decision.allowed, c.allowed) << c.name;
        EXPECT_EQ(decision.loadPath, c.loadPath) << c.name;
        // A reason is given exactly when the request is refused.
        EXPECT_EQ(decision.reason.empty(), c.allowed) << c.name;
    }
}

TEST_F(LibraryAllowListTest, ListsTheEntriesOfOneSectionInFileOrder) {
    const LibraryAllowList list(Named(), {(dir_ / "cache").string()});
    // As written, trimmed; the cache entry is listed but Check() still refuses it.
    EXPECT_EQ(list.Listed(LibraryKind::kSkfProvider),
              (std::vector<std::string>{(dir_ / "vendor/libskf.so").string(), "libbare.so",
                                        (dir_ / "cache/libplanted.so").string()}));
    EXPECT_EQ(list.Listed(LibraryKind::kExtension),
              (std::vector<std::string>{(dir_ / "vendor/libother.so").string()}));
    // A list file that is missing lists nothing rather than failing.
    EXPECT_TRUE(LibraryAllowList({(dir_ / "absent.ini").string()}, {})
                    .Listed(LibraryKind::kSkfProvider)
                    .empty());
}

TEST_F(LibraryAllowListTest, RefusalNamesTheListFile) {
    const LibraryAllowList list(Named(), {});
    // A name found in no section is refused, and the reason names the list file's path.
    const auto decision = list.Check(LibraryKind::kSkfProvider, "libunknown.so");
    EXPECT_FALSE(decision.allowed);
    EXPECT_NE(decision.reason.find(list_), std::string::npos) << decision.reason;
}

TEST_F(LibraryAllowListTest, MissingListAllowsNothing) {
    const LibraryAllowList list({(dir_ / "absent.ini").string()}, {});
    EXPECT_FALSE(list.Check(LibraryKind::kSkfProvider, "libbare.so").allowed);
    EXPECT_FALSE(
        list.Check(LibraryKind::kSkfProvider, (dir_ / "vendor/libskf.so").string()).allowed);
}

TEST_F(LibraryAllowListTest, ReadAfreshAtEveryCheck) {
    const LibraryAllowList list(Named(), {});
    EXPECT_FALSE(list.Check(LibraryKind::kExtension, "libnew.so").allowed);
    // Appended after [extension], the last section, so the new name belongs to extensions; the
    // next Check() sees it without a new list object.
    std::ofstream(list_, std::ios::app) << "libnew.so\n";
    EXPECT_TRUE(list.Check(LibraryKind::kExtension, "libnew.so").allowed);
}

// The installed list counts only while root alone can change it and every folder above it; a
// list in a folder that requests write into never counts.
TEST_F(LibraryAllowListTest, ListThatOthersCanChangeAllowsNothing) {
    const std::string lib = (dir_ / "vendor/libother.so").string();
    struct Case {
        const char* name;
        std::function<void()> change;  // applied to a fresh copy of the fixture's folder
        bool rootOnly;
        bool allowed;
        const char* why;
    };
    // Mode 0777, writable by group and others.
    const fs::perms openToAll = fs::perms::all;
    // A root-only list fails when others may write it or its folder, or when another account owns
    // either; a development list owned by another account still counts.
    const Case cases[] = {
        {"root's list", [] {}, true, true, ""},
        {"list others may write", [&] { fs::permissions(list_, openToAll); }, true, false,
         "may be written by others"},
        {"list of another account", [&] { ASSERT_EQ(chown(list_.c_str(), 65534, 0), 0); }, true,
         false, "does not belong to root"},
        {"folder others may write", [&] { fs::permissions(dir_, openToAll); }, true, false,
         "may be written by others"},
        {"folder of another account", [&] { ASSERT_EQ(chown(dir_.c_str(), 65534, 0), 0); }, true,
         false, "does not belong to root"},
        {"development list of another account",
         [&] { ASSERT_EQ(chown(list_.c_str(), 65534, 0), 0); }, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change is made on files that the end of the previous pass set back to root's.
        c.change();
        const LibraryAllowList list({list_, c.rootOnly}, {});
        const auto decision = list.Check(LibraryKind::kExtension, lib);
        EXPECT_EQ(decision.allowed, c.allowed);
        EXPECT_NE(decision.reason.find(c.why), std::string::npos) << decision.reason;
        // A list that does not count lists nothing, so Listed() is empty exactly when the check is
        // refused.
        EXPECT_EQ(list.Listed(LibraryKind::kExtension).empty(), !c.allowed);
        // Back to root's files for the next case.
        ASSERT_EQ(chown(list_.c_str(), 0, 0), 0);
        ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
        // Back to 0600 for the list and 0700 for the folder, so that neither group nor others may
        // write them.
        fs::permissions(list_, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir_, fs::perms::owner_all);
    }
    // A development list inside a folder that requests write into is refused all the same;
    // ListRefusal() says why.
    const LibraryAllowList inCache({list_, false}, {dir_.string()});
    EXPECT_NE(inCache.ListRefusal().find("which requests write"), std::string::npos);
}

// A listed library is loaded only while the service's account cannot change it: not when
// others may write it or a folder above it.
TEST_F(LibraryAllowListTest, ListedLibraryThatOthersCanChangeIsRefused) {
    const LibraryAllowList list(Named(), {});
    const std::string lib = (dir_ / "vendor/libother.so").string();
    // The library passes before any change, so each refusal below comes from that one change.
    ASSERT_TRUE(list.Check(LibraryKind::kExtension, lib).allowed);
    // 0644 plus others' write gives 0646, the mode the reason reports along with the owner.
    fs::permissions(lib, fs::perms::others_write, fs::perm_options::add);
    auto decision = list.Check(LibraryKind::kExtension, lib);
    EXPECT_FALSE(decision.allowed);
    EXPECT_NE(decision.reason.find(lib + " (owner uid 0, mode 0646) may be written by others"),
              std::string::npos)
        << decision.reason;
    fs::permissions(lib, fs::perms::others_write, fs::perm_options::remove);
    // The file is no longer writable by others, but its folder now is by group, and that alone
    // refuses it.
    fs::permissions(dir_ / "vendor", fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(list.Check(LibraryKind::kExtension, lib).allowed);
    // Another account's library that this one cannot write is not this account's to change.
    fs::permissions(dir_ / "vendor", fs::perms::group_write, fs::perm_options::remove);
    ASSERT_EQ(chown(lib.c_str(), 65534, 0), 0);
    EXPECT_TRUE(list.Check(LibraryKind::kExtension, lib).allowed);
}

}  // namespace
}  // namespace quilmark::platform
