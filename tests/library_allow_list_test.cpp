#include "service/platform/library_allow_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quilmark::platform {
namespace {

namespace fs = std::filesystem;

class LibraryAllowListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "allow_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
        fs::create_directories(dir_ / "vendor");
        fs::create_directories(dir_ / "cache");
        Touch(dir_ / "vendor/libskf.so");
        Touch(dir_ / "vendor/libother.so");
        Touch(dir_ / "cache/libplanted.so");
        fs::create_symlink(dir_ / "vendor/libskf.so", dir_ / "libskf-link.so");
        list_ = (dir_ / kLibraryListFileName).string();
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

    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

    fs::path dir_;
    std::string list_;
};

TEST_F(LibraryAllowListTest, OnlyListedLibrariesOfTheirSection) {
    const LibraryAllowList list(list_, (dir_ / "cache").string());
    const std::string skf = (dir_ / "vendor/libskf.so").string();
    struct Case {
        const char* name;
        LibraryKind kind;
        std::string requested;
        bool allowed;
        std::string loadPath;
    };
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
        EXPECT_EQ(decision.reason.empty(), c.allowed) << c.name;
    }
}

TEST_F(LibraryAllowListTest, ListsTheEntriesOfOneSectionInFileOrder) {
    const LibraryAllowList list(list_, (dir_ / "cache").string());
    // As written, trimmed; the cache entry is listed but Check() still refuses it.
    EXPECT_EQ(list.Listed(LibraryKind::kSkfProvider),
              (std::vector<std::string>{(dir_ / "vendor/libskf.so").string(), "libbare.so",
                                        (dir_ / "cache/libplanted.so").string()}));
    EXPECT_EQ(list.Listed(LibraryKind::kExtension),
              (std::vector<std::string>{(dir_ / "vendor/libother.so").string()}));
    EXPECT_TRUE(LibraryAllowList((dir_ / "absent.ini").string(), "")
                    .Listed(LibraryKind::kSkfProvider)
                    .empty());
}

TEST_F(LibraryAllowListTest, RefusalNamesTheListFile) {
    const LibraryAllowList list(list_, "");
    const auto decision = list.Check(LibraryKind::kSkfProvider, "libunknown.so");
    EXPECT_FALSE(decision.allowed);
    EXPECT_NE(decision.reason.find(list_), std::string::npos) << decision.reason;
}

TEST_F(LibraryAllowListTest, MissingListAllowsNothing) {
    const LibraryAllowList list((dir_ / "absent.ini").string(), "");
    EXPECT_FALSE(list.Check(LibraryKind::kSkfProvider, "libbare.so").allowed);
    EXPECT_FALSE(
        list.Check(LibraryKind::kSkfProvider, (dir_ / "vendor/libskf.so").string()).allowed);
}

TEST_F(LibraryAllowListTest, ReadAfreshAtEveryCheck) {
    const LibraryAllowList list(list_, "");
    EXPECT_FALSE(list.Check(LibraryKind::kExtension, "libnew.so").allowed);
    std::ofstream(list_, std::ios::app) << "libnew.so\n";
    EXPECT_TRUE(list.Check(LibraryKind::kExtension, "libnew.so").allowed);
}

}  // namespace
}  // namespace quilmark::platform
