/*
 * Checks DigestFile against the openssl command line and against its own failure codes. Each test
 * gets a fresh temporary folder from SetUp, removed again in TearDown. Make fills files there with
 * pseudo-random bytes that depend only on their size, so a failing size can be reproduced. Openssl
 * pipes `openssl dgst` (which must be on PATH) and reduces its answer to upper-case hexadecimal
 * for comparison with ToHex. Fifo and Link make the special files used by the failure cases.
 */
#include "service/certstore/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "testing/octets.h"

namespace quilmark::certstore {
namespace {

using quilmark::testing::ToHex;

class DigestFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "digest_XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so the folder name is read
        // back from `pattern` only after the call succeeds.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Make(const std::string& name, size_t size) {
        std::vector<char> data(size);
        // Seeding with the size gives every file of a given size the same bytes on every run.
        std::mt19937 random(static_cast<unsigned>(size));
        for (char& c : data) c = static_cast<char>(random());
        const std::string path = (dir_ / name).string();
        // The temporary stream is flushed and closed at the end of this statement, before any
        // digest reads the file.
        std::ofstream(path, std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(size));
        return path;
    }

    // The digest as the openssl command line computes it, in upper-case hexadecimal.
    static std::string Openssl(const std::string& digest, const std::string& path) {
        FILE* pipe = popen(("openssl dgst -" + digest + " -r " + path).c_str(), "r");
        char line[256] = {};
        EXPECT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        EXPECT_EQ(pclose(pipe), 0);
        // With -r, openssl prints the hexadecimal digest, a space, then the path; everything
        // before the first space is the digest.
        std::string hex(line, std::strchr(line, ' ') - line);
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }

    std::string Fifo() {
        const std::string path = (dir_ / "fifo").string();
        // Fails when the name already exists, which cannot happen in the fresh folder of each
        // test.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    // A symbolic link to a regular file is read like the file.
    std::string Link(const std::string& target) {
        const std::string path = (dir_ / "link").string();
        std::filesystem::create_symlink(target, path);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(DigestFileTest, MatchesOpensslCommandLine) {
    struct Case {
        const char* name;
        const char* openssl;
        size_t length;
    };
    const Case algorithms[] = {
        {"SM3", "sm3", 32}, {"SHA1", "sha1", 20}, {"MD5", "md5", 16}, {"SHA256", "sha256", 32}};
    // Empty, shorter than a block of 64 KiB, around one block, and whole blocks with a tail.
    for (size_t size : {size_t{0}, size_t{999}, size_t{65535}, size_t{65536}, size_t{65537},
                        size_t{2 * 65536 + 123}}) {
        const std::string path = Make("file" + std::to_string(size), size);
        for (const Case& a : algorithms) {
            auto digest = DigestFile(path, a.name);
            ASSERT_TRUE(digest.ok()) << a.name << ": " << digest.detail();
            // The expected lengths are 32 bytes for SM3 and SHA256, 20 for SHA1 and 16 for MD5.
            EXPECT_EQ(digest->size(), a.length);
            EXPECT_EQ(ToHex(*digest), Openssl(a.openssl, path)) << a.name << " " << size;
        }
    }
}

TEST_F(DigestFileTest, Failures) {
    const std::string file = Make("present", 10);
    const std::string missing = (dir_ / "missing").string();
    struct Case {
        std::string path;
        std::string algorithm;
        ErrorCode code;
    };
    // The names must match exactly in upper case. The lower-case "sm3" on a missing file gives
    // kUnknownDigestName rather than kFileNotOpened, so the name is checked before the file is
    // opened.
    const Case cases[] = {
        {file, "sha1", err::kUnknownDigestName},
        {file, "SHA-1", err::kUnknownDigestName},
        {file, "", err::kUnknownDigestName},
        {missing, "sm3", err::kUnknownDigestName},
        {missing, "SM3", err::kFileNotOpened},
        {missing, "SHA1", err::kFileNotOpened},
        {missing, "MD5", err::kFileNotOpened},
        {missing, "SHA256", err::kFileNotOpened},
        {dir_.string(), "SM3", err::kFileNotOpened},
        // Only regular files: a device that never ends and a FIFO without a writer would hold
        // the service for ever.
        {"/dev/zero", "SHA256", err::kFileNotOpened},
        {"/dev/null", "SM3", err::kFileNotOpened},
        {Fifo(), "SM3", err::kFileNotOpened},
        {Link(file), "MD5", err::kOk},
    };
    for (const Case& c : cases) {
        auto digest = DigestFile(c.path, c.algorithm);
        // kOk marks the one case that must succeed, and for it neither the code nor the detail is
        // checked.
        if (c.code == err::kOk) {
            EXPECT_TRUE(digest.ok()) << c.path << " " << c.algorithm;
            continue;
        }
        ASSERT_FALSE(digest.ok()) << c.path << " " << c.algorithm;
        EXPECT_EQ(digest.code(), c.code) << c.path << " " << c.algorithm;
        // Every failure must carry a detail text as well as its code.
        EXPECT_FALSE(digest.detail().empty()) << c.path << " " << c.algorithm;
    }
}

}  // namespace
}  // namespace quilmark::certstore
