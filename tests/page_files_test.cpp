// What a page of the allowed origin reaches through the file operations of the real program:
// the files it names for reading never include the service's own, hidden ones or pseudo files;
// the files it saves land only below the download folder; and no sequence of requests gets a
// library of its own loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "tests/form_operations.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;
using test::Member;
using testing::ReadFileText;
using testing::WriteFileText;

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
using test::FormRecord;

class PageFiles : public test::FormOperations {
  protected:
    // A folder the user named for saved files, besides the download folder.
    static std::string NamedFolder() {
        return fs::temp_directory_path().string() + "/quilmark-named-" + std::to_string(getpid());
    }

    static void SetUpTestSuite() {
        fs::create_directories(NamedFolder());
        StartSharedService([] {}, "[download]\nfolder=" + NamedFolder() + "\n");
    }
    static void TearDownTestSuite() {
        ListedOperations::TearDownTestSuite();
        fs::remove_all(NamedFolder());
    }

    // Seals the files into a form envelope and opens it again: they are then in the cache.
    static void UnpackIntoCache(const std::vector<std::string>& files) {
        std::string request;
        for (const std::string& file : files) request += FormRecord(2, file);
        std::string sealed = Seal(request);
        ASSERT_EQ(Member(sealed, "errorCode"), "0") << sealed;
        std::string opened = Open(Member(sealed, "envelopedMsg"));
        ASSERT_EQ(Member(opened, "errorCode"), "0") << opened;
    }
    static std::string GetFile(const std::string& name, const std::string& destination) {
        return Member(
            Post("/QMFormFileGetFile", {{"FileName", name}, {"FilePathName", destination}}),
            "errorCode");
    }
    static std::string Maps() {
        return ReadFileText("/proc/" + std::to_string(service_->pid()) + "/maps");
    }
};

// The security review's page chain: pack a library and a library list, unpack both into the
// cache, move them into the program folder, load the library. Every step that would place or
// load code fails, and no copy of the library is ever mapped into the service.
TEST_F(PageFiles, ReviewChainLoadsNoLibraryOfThePage) {
    const std::string evil = WriteFile("evil.so", ReadFileText(QUILMARK_EXTENSION_SAMPLE));
    const std::string downloaded = service_->DownloadFolder() + "/evil.so";
    const std::string inProgramFolder = service_->directory() + "/evil.so";
    const std::string plantedList =
        WriteFile("OrvexQuilmarkLibraries.ini", "[extension]\n" + CacheDir() + "/evil.so\n" +
                                                    inProgramFolder + "\n" + downloaded + "\n");
    // The list this development run names: the sample library, and copies of the page's
    // library where requests write, which are never loaded even so.
    WriteFileText(service_->LibraryList(), std::string("[extension]\n") +
                                               QUILMARK_EXTENSION_SAMPLE + "\n" + downloaded +
                                               "\n" + CacheDir() + "/evil.so\n");

    UnpackIntoCache({evil, plantedList});
    ASSERT_TRUE(fs::exists(CacheDir() + "/evil.so"));
    const std::string listName = "OrvexQuilmarkLibraries.ini";
    EXPECT_EQ(GetFile(listName, "/proc/self/cwd/" + listName), "-20093");
    EXPECT_EQ(GetFile(listName, service_->LibraryList() + ".new"), "-20093");
    EXPECT_EQ(GetFile("evil.so", inProgramFolder), "-20093");
    EXPECT_EQ(GetFile("evil.so", service_->directory() + "/x86/evil.so"), "-20093");
    EXPECT_FALSE(fs::exists(inProgramFolder));
    EXPECT_NE(ReadFileText(service_->LibraryList()).find(QUILMARK_EXTENSION_SAMPLE),
              std::string::npos);

    for (const std::string& path : {CacheDir() + "/evil.so", inProgramFolder}) {
        EXPECT_EQ(Member(Post("/QMLoadExtendDLL", {{"dllPathName", path}}), "errorCode"), "-20215")
            << path;
    }
    // Moved where the user's downloads go, it is still the page's file, never loaded.
    EXPECT_EQ(GetFile("evil.so", downloaded), "0");
    EXPECT_EQ(Member(Post("/QMLoadExtendDLL", {{"dllPathName", downloaded}}), "errorCode"),
              "-20215");
    EXPECT_NE(service_->LogText().find("-20215 library " + downloaded + " lies in "),
              std::string::npos)
        << service_->LogText();
    EXPECT_EQ(Maps().find("evil.so"), std::string::npos);
    // The listed library itself loads.
    EXPECT_EQ(
        Member(Post("/QMLoadExtendDLL", {{"dllPathName", QUILMARK_EXTENSION_SAMPLE}}), "errorCode"),
        "0");
    EXPECT_EQ(Member(Post("/QMFreeExtendDLL", {}), "errorCode"), "0");
}

// "/QMFormFileGetFile" saves below the download folder or the folder the user named, and
// nowhere else; each refusal leaves the file in the cache and its log line names the rule.
TEST_F(PageFiles, SavesOnlyBelowTheDownloadFolder) {
    const std::string downloads = service_->DownloadFolder();
    fs::create_directories(downloads + "/sub");
    fs::create_directories(downloads + "/.hidden");
    std::error_code ignored;
    fs::create_directory_symlink(service_->directory(), downloads + "/program-link", ignored);
    fs::create_directory_symlink(downloads + "/sub", downloads + "/sub-link", ignored);
    WriteFileText(downloads + "/existing.txt", "kept");
    const std::string payload = WriteFile("payload.txt", "payload");

    struct Case {
        const char* name;
        std::string destination;
        const char* code;
        std::string rule;  // part of the refusal's log line
    };
    const Case cases[] = {
        {"download folder", downloads + "/saved.txt", "0", ""},
        {"folder below it", downloads + "/sub/saved.txt", "0", ""},
        {"named folder", NamedFolder() + "/saved.txt", "0", ""},
        {"hidden file", downloads + "/.bashrc", "-20093", "names the hidden (or dot) name .bashrc"},
        {"hidden folder", downloads + "/.hidden/saved.txt", "-20093", "hidden (or dot) name"},
        {"parent folder", downloads + "/../saved.txt", "-20093", "hidden (or dot) name .."},
        {"program folder", service_->directory() + "/saved.txt", "-20093",
         "lies outside the download folder"},
        {"program folder by its process", "/proc/self/cwd/saved.txt", "-20093",
         "lies outside the download folder"},
        {"home", service_->home() + "/saved.txt", "-20093", "lies outside the download folder"},
        {"link to the program folder", downloads + "/program-link/saved.txt", "-20093",
         "passes a missing folder or a symbolic link"},
        {"link to a folder below", downloads + "/sub-link/saved.txt", "-20093",
         "passes a missing folder or a symbolic link"},
        {"missing folder", downloads + "/none/saved.txt", "-20093",
         "passes a missing folder or a symbolic link"},
        {"existing file", downloads + "/existing.txt", "-20093", "File exists"},
        {"the folder itself", downloads, "-20093", "lies outside the download folder"},
        {"relative", "saved.txt", "-20093", "is not an absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnpackIntoCache({payload});
        EXPECT_EQ(GetFile("payload.txt", c.destination), c.code);
        if (std::string(c.code) == "0") {
            EXPECT_EQ(ReadFileText(c.destination), "payload");
            EXPECT_FALSE(fs::exists(CacheDir() + "/payload.txt"));
        } else {
            EXPECT_TRUE(fs::exists(CacheDir() + "/payload.txt"));
            EXPECT_NE(service_->LogText().find(c.rule), std::string::npos) << service_->LogText();
        }
    }
    EXPECT_EQ(ReadFileText(downloads + "/existing.txt"), "kept");
    EXPECT_FALSE(fs::exists(service_->directory() + "/saved.txt"));
    EXPECT_FALSE(fs::exists(service_->home() + "/saved.txt"));
}

// Files a page names for reading (form files, large files to digest, sign or check) are never
// the service's own, never behind a hidden name and never pseudo files: each operation answers
// that it cannot open them, at once, and the service goes on.
TEST_F(PageFiles, ReadsNeitherTheServicesFilesNorHiddenNorPseudoFiles) {
    const std::string ssh = service_->home() + "/.ssh/id_ed25519";
    fs::create_directories(service_->home() + "/.ssh");
    WriteFileText(ssh, "secret");
    const std::string tlsKey = service_->directory() + "/cert/127key.pem";
    std::error_code ignored;
    fs::create_symlink(tlsKey, service_->home() + "/innocent.pem", ignored);
    std::string storedKey;
    for (const auto& entry : fs::recursive_directory_iterator(service_->directory() +
                                                              "/data/orvex-quilmark/certstore")) {
        if (entry.is_regular_file() && entry.path().string().find("/keys/") != std::string::npos) {
            storedKey = entry.path().string();
            break;
        }
    }
    ASSERT_FALSE(storedKey.empty());
    const std::string plain = WriteFile("plain.txt", "plain");
    const std::string index = ListOne(Pki().userSign.subject);
    const std::string signedPlain =
        Member(Post("/QMBigFileDetachedSign",
                    {{"FilePathName", plain}, {"CertIndex", index}, {"DigestArithmetic", kSha256}}),
               "signedData");
    ASSERT_FALSE(signedPlain.empty());

    struct Case {
        const char* name;
        std::string path;
        std::string rule;  // part of the refusal's log line
    };
    const Case cases[] = {
        {"ssh key", ssh, "passes the hidden name .ssh"},
        {"TLS key", tlsKey, "lies in the service's own folder"},
        {"link to the TLS key", service_->home() + "/innocent.pem",
         "real path " + tlsKey + " lies in the service's own folder"},
        {"pass phrase", service_->directory() + "/OrvexQuilmarkCNGPort.ini",
         "lies in the service's own folder"},
        {"stored key", storedKey, "lies in the service's own folder"},
        {"program folder through proc", "/proc/self/cwd/cert/127key.pem",
         "lies in the service's own folder"},
        {"page map", "/proc/self/pagemap", "pseudo file system"},
        {"environment", "/proc/self/environ", "pseudo file system"},
    };
    using Operation = std::string (*)(const std::string& path, const std::string& index,
                                      const std::string& signedPlain);
    const std::pair<const char*, Operation> operations[] = {
        {"/QMBigFileHash",
         [](const std::string& path, const std::string&, const std::string&) {
             return Post("/QMBigFileHash",
                         {{"FilePathName", path}, {"DigestArithmetic", "SHA256"}});
         }},
        {"/QMFormFileEncryptedEnvelop",
         [](const std::string& path, const std::string&, const std::string&) {
             return Seal(FormRecord(1, "v") + FormRecord(2, path));
         }},
        {"/QMBigFileDetachedSign",
         [](const std::string& path, const std::string& index, const std::string&) {
             return Post(
                 "/QMBigFileDetachedSign",
                 {{"FilePathName", path}, {"CertIndex", index}, {"DigestArithmetic", kSha256}});
         }},
        {"/QMBigFileDetachedVerify",
         [](const std::string& path, const std::string&, const std::string& package) {
             return Post("/QMBigFileDetachedVerify",
                         {{"signedMsg", package}, {"FilePathName", path}});
         }},
    };
    for (const auto& [operation, run] : operations) {
        ASSERT_EQ(Member(run(plain, index, signedPlain), "errorCode"), "0") << operation;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(operation) + " " + c.name);
            EXPECT_EQ(Member(run(c.path, index, signedPlain), "errorCode"), "-20089");
            EXPECT_NE(service_->LogText().find(c.rule), std::string::npos);
        }
        EXPECT_EQ(Post("/PortRight", {}), R"([{"errorCode":"0"}])");
    }
}

}  // namespace
}  // namespace quilmark
