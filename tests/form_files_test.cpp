// Form values and local files packed, signed and sealed by the real program, opened again into
// its cache folder; the packed layout octet for octet, and every file the packer must refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "service/certstore/form_packing.h"
#include "service/platform/unique_fd.h"
#include "testing/run_program.h"
#include "tests/form_operations.h"

namespace quilmark {
namespace {

using test::Params;

using testing::RunProgram;
namespace fs = std::filesystem;

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kAes256 = test::kFormAes256;

using test::FormRecord;

// Each part is eight decimal digits of length followed by that many octets. Here the values part
// is 22 octets (two 11-octet values). The files part is 23: an 8-digit record length of 15, then a
// 5-octet name with its length (13) and 2 octets of content (15). That makes 8+22+8+23 = 61 in
// all.
TEST(FormPacking, WritesAndReadsTheLayoutOctetForOctet) {
    certstore::FormPackage package;
    package.values = {"abc", std::string("x\0y", 3)};
    package.files = {{"n.txt", {'H', 'i'}}};
    auto packed = certstore::WritePackedFormData(package);
    ASSERT_TRUE(packed.ok());
    // The explicit length 61 is needed because the literal holds a zero octet, where a plain C
    // string would end.
    EXPECT_EQ(test::AsText(*packed), std::string("00000022"
                                                 "00000003abc"
                                                 "00000003x\0y"
                                                 "00000023"
                                                 "00000015"
                                                 "00000005n.txtHi",
                                                 61));
    auto read = certstore::ReadPackedFormData(*packed);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->values, package.values);
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(read->files[0].name, "n.txt");
    EXPECT_EQ(read->files[0].content, package.files[0].content);
}

// Traced cases: a values total of 10 holding a value that claims 5 octets but has only 2 left; a
// total of 11 with only 6 octets after it; a file record of 8 octets whose name claims 9. Each one
// must be refused, not read past its bounds.
TEST(FormPacking, RefusesEveryLayoutItCannotTakeApart) {
    struct Case {
        const char* name;
        std::string packed;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short total", "0000001"},
        {"total not digits", "0000000x00000000"},
        {"value past its part", "0000001000000005abc00000000"},
        {"part past the end", "00000011000000"},
        {"no files total", "00000000"},
        {"name past its record", "000000000000001600000008000000093"},
        {"octets after the files", "0000000000000000!"},
        {"signed total", "-0000001"},
    };
    for (const Case& c : cases) {
        auto read = certstore::ReadPackedFormData(
            std::span(reinterpret_cast<const uint8_t*>(c.packed.data()), c.packed.size()));
        ASSERT_FALSE(read.ok()) << c.name;
        // Every malformed layout answers the same code, whatever the first problem found.
        EXPECT_EQ(read.code(), err::kBadPackedForm) << c.name;
    }
}

class FormFiles : public test::FormOperations {
  protected:
    // The packed octets inside an envelope of ours, as openssl opens them.
    static std::string OpenWithOpenssl(const std::string& envelope) {
        std::string path = WriteFile("form.p7m", test::AsText(test::FromBase64(envelope)));
        auto opened = RunProgram({"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                  path, "-recip", Pki().userExchange.certPath, "-inkey",
                                  Pki().userExchange.keyPath});
        // EXPECT and not ASSERT, because gtest's ASSERT macros only compile in functions that
        // return void.
        EXPECT_EQ(opened.exitCode, 0) << opened.err;
        return opened.out;
    }
    // An envelope that openssl made of `packed`, for the program to open.
    static std::string SealWithOpenssl(const std::string& packed) {
        std::string path = WriteFile("packed.bin", packed);
        auto sealed = RunProgram({"openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", path,
                                  "-outform", "DER", Pki().userExchange.certPath});
        EXPECT_EQ(sealed.exitCode, 0) << sealed.err;
        return certstore::Base64Encode(
            std::span(reinterpret_cast<const uint8_t*>(sealed.out.data()), sealed.out.size()));
    }
    // Builds the reply of an opened form envelope. Members are in the order errorCode, FormTotal,
    // FileNameTotal, EncryptcertDN, and FormTotal or FileNameTotal is left out when its text is
    // empty. Callers pass these texts already built, with their inner values percent-encoded
    // twice.
    static std::string UnpackedReply(const std::string& values, const std::string& files) {
        std::string reply = "[{\"errorCode\":\"0\"";
        if (!values.empty()) reply += ",\"FormTotal\":\"" + PercentEncodeTwice(values) + "\"";
        if (!files.empty()) reply += ",\"FileNameTotal\":\"" + PercentEncodeTwice(files) + "\"";
        return reply + ",\"EncryptcertDN\":\"" + PercentEncodeTwice(Pki().userExchange.subject) +
               "\"}]";
    }
};

TEST_F(FormFiles, PacksTheExampleOctetForOctet) {
    std::string body = Seal(FormRecord(1, "abc"));
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    // One value record "abc" packs as a values part of 11 octets (8 digits of length plus 3
    // octets) followed by a files total of zero.
    EXPECT_EQ(OpenWithOpenssl(test::Member(body, "envelopedMsg")),
              "00000011"
              "00000003abc"
              "00000000");
}

TEST_F(FormFiles, UnpacksIntoTheCacheAndASecondUnpackingEmptiesIt) {
    std::string first = WriteFile("first.txt", "first file\n");
    std::string second = WriteFile("second data.bin", std::string("\0\1\2", 3));
    // Type 1 records carry values and type 2 records carry local file paths. The reply lists only
    // the first value: neither the empty value nor the type 7 record appears. The files are
    // reported and stored under their base names only.
    std::string body =
        Seal(FormRecord(1, "name=\xE5\x85\x83") + FormRecord(1, "") + FormRecord(7, "skipped") +
             FormRecord(2, first) + FormRecord(2, second));
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(Open(test::Member(body, "envelopedMsg")),
              UnpackedReply("[{\"FormValue\":\"" + PercentEncodeTwice("name=\xE5\x85\x83") + "\"}]",
                            "[{\"FileNameValue\":\"first.txt\"},{\"FileNameValue\":\"" +
                                PercentEncodeTwice("second data.bin") + "\"}]"));
    EXPECT_EQ(testing::ReadFileText(CacheDir() + "/first.txt"), "first file\n");
    EXPECT_EQ(testing::ReadFileText(CacheDir() + "/second data.bin"), std::string("\0\1\2", 3));

    // Values only: the cache stays as it is.
    body = Seal(FormRecord(1, "v"));
    EXPECT_EQ(Open(test::Member(body, "envelopedMsg")),
              UnpackedReply("[{\"FormValue\":\"v\"}]", ""));
    EXPECT_TRUE(fs::exists(CacheDir() + "/first.txt"));

    std::string third = WriteFile("third.txt", "3");
    body = Seal(FormRecord(2, third));
    // An unpacking that carries files first empties the cache, so only third.txt remains.
    EXPECT_EQ(Open(test::Member(body, "envelopedMsg")),
              UnpackedReply("", "[{\"FileNameValue\":\"third.txt\"}]"));
    EXPECT_FALSE(fs::exists(CacheDir() + "/first.txt"));
    EXPECT_FALSE(fs::exists(CacheDir() + "/second data.bin"));
    EXPECT_EQ(testing::ReadFileText(CacheDir() + "/third.txt"), "3");

    // "/QMFormFileGetFile" moves it where the page says, once; the second time there is
    // nothing left to move.
    std::string target = service_->DownloadFolder() + "/moved.txt";
    // Only the last component of FileName is looked up in the cache, so "../x/third.txt" finds
    // third.txt. The file is moved, not copied, which is why the second request answers -20093.
    EXPECT_EQ(
        Post("/QMFormFileGetFile", {{"FileName", "../x/third.txt"}, {"FilePathName", target}}),
        R"([{"errorCode":"0"}])");
    EXPECT_EQ(
        Post("/QMFormFileGetFile", {{"FileName", "../x/third.txt"}, {"FilePathName", target}}),
        R"([{"errorCode":"-20093"}])");
    EXPECT_EQ(testing::ReadFileText(target), "3");
    EXPECT_FALSE(fs::exists(CacheDir() + "/third.txt"));
    // A name that is the folder itself or its parent moves nothing.
    EXPECT_EQ(Post("/QMFormFileGetFile", {{"FileName", ".."}, {"FilePathName", target + ".2"}}),
              R"([{"errorCode":"-20093"}])");
    EXPECT_TRUE(fs::exists(CacheDir()));
}

TEST_F(FormFiles, CarriedNamesNeverLeaveTheCache) {
    auto packed = [](const std::string& name) {
        certstore::FormPackage package;
        package.files = {{name, {'x'}}};
        return test::AsText(certstore::WritePackedFormData(package).value());
    };
    // The reply reports the carried name as it was sent, but the file lands directly in the cache
    // under its last component and nowhere above it.
    EXPECT_EQ(Open(SealWithOpenssl(packed("../../escape.txt"))),
              UnpackedReply(
                  "", "[{\"FileNameValue\":\"" + PercentEncodeTwice("../../escape.txt") + "\"}]"));
    EXPECT_TRUE(fs::exists(CacheDir() + "/escape.txt"));
    EXPECT_FALSE(fs::exists(CacheDir() + "/../escape.txt"));
    EXPECT_FALSE(fs::exists(CacheDir() + "/../../escape.txt"));
    // Names with no usable last component, namely "..", one that ends in "..", an empty name or
    // one that ends in a slash, are refused with -20093 and not written.
    for (const char* name : {"..", "a/..", "", "dir/"}) {
        EXPECT_EQ(Open(SealWithOpenssl(packed(name))), R"([{"errorCode":"-20093"}])") << name;
    }
    // Here the total claims 3 octets, and "abc" is not an eight-digit value length, so the opened
    // content is refused as a packed form with -20006.
    EXPECT_EQ(Open(SealWithOpenssl("00000003abc00000000")), R"([{"errorCode":"-20006"}])");
    // An opening that fails answers its own code and unpacks nothing.
    EXPECT_EQ(Open("MAMCAQE="), R"([{"errorCode":"-20007"}])");
}

TEST_F(FormFiles, RefusesFilesItCannotPack) {
    std::string empty = WriteFile("empty.txt", "");
    std::string locked = WriteFile("locked.txt", "in use");
    // The write lock is taken with POSIX record locking by this test process, so the program, as
    // another process, sees the whole file locked. The zeroed start and length cover the file to
    // its end.
    platform::UniqueFd lock(::open(locked.c_str(), O_RDWR));
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock.get(), F_SETLK, &range), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* code;
    };
    // Each case follows a good value record, so each code comes from the file record alone. The
    // too-long path is 257 characters.
    const Case cases[] = {
        {"empty file", empty, "-20091"},
        {"write-locked by another process", locked, "-20060"},
        {"missing file", service_->directory() + "/missing.txt", "-20089"},
        {"device", "/dev/zero", "-20089"},
        {"folder", service_->directory(), "-20089"},
        {"path without a folder", "relative.txt", "-20089"},
        {"path too long", "/" + std::string(256, 'a'), "-20092"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Seal(FormRecord(1, "v") + FormRecord(2, c.path)),
                  std::string(R"([{"errorCode":")") + c.code + R"("}])")
            << c.name;
    }
    // Twenty characters cut the record inside its 33-character header, which answers -20001 and
    // not a file code.
    EXPECT_EQ(Seal(FormRecord(1, "v").substr(0, 20)), R"([{"errorCode":"-20001"}])");
    // The lock's owner is not this request's business once it lets go.
    lock.reset();
    EXPECT_EQ(test::Member(Seal(FormRecord(2, locked)), "errorCode"), "0");
}

TEST_F(FormFiles, SignedFormsVerifyAndSignedEnvelopesOpen) {
    std::string file = WriteFile("signed.txt", "signed content");
    const std::string request = FormRecord(1, "amount=5") + FormRecord(2, file);
    std::string index = ListOne(Pki().userSign.subject);
    Params sign{{"PlainText", request},
                {"PortGrade", "1"},
                {"CertIndex", index},
                {"DigestArithmetic", kSha256}};
    // PortGrade "1" answers -20084 both when signing and when verifying. Only "2" goes through.
    EXPECT_EQ(Post("/QMFormFileSign", sign), R"([{"errorCode":"-20084"}])");
    // The PortGrade pair is changed by its position, so it must stay second in sign.
    sign[1].second = "2";
    std::string body = Post("/QMFormFileSign", sign);
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    const std::string values = "[{\"FormValue\":\"" + PercentEncodeTwice("amount=5") + "\"}]";
    const std::string files = "[{\"FileNameValue\":\"signed.txt\"}]";
    EXPECT_EQ(Post("/QMFormFileVerify",
                   {{"signedMsg", test::Member(body, "signedData")}, {"PortGrade", "1"}}),
              R"([{"errorCode":"-20084"}])");
    // The verify reply puts errorCode first, then FormTotal, FileNameTotal and SigncertDN, each
    // percent-encoded twice around text that already holds encoded values.
    EXPECT_EQ(Post("/QMFormFileVerify",
                   {{"signedMsg", test::Member(body, "signedData")}, {"PortGrade", "2"}}),
              "[{\"errorCode\":\"0\",\"FormTotal\":\"" + PercentEncodeTwice(values) +
                  "\",\"FileNameTotal\":\"" + PercentEncodeTwice(files) + "\",\"SigncertDN\":\"" +
                  PercentEncodeTwice(Pki().userSign.subject) + "\"}]");

    auto at = List("MY", {Pki().userSign.subject, Pki().userExchange.subject});
    body = Post("/QMFormFileEncryptedSignEnvelop",
                {{"PlainText", request},
                 {"SignCertIndex", at[Pki().userSign.subject]},
                 {"EncryptCertIndex", at[Pki().userExchange.subject]},
                 {"DigestArithmetic", kSha256},
                 {"SymmetryArithmetic", kAes256}});
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    // Opening the signed envelope also unpacks its file into the cache, which the last check reads
    // back.
    body = Post("/QMFormFileDecryptedSignEnvelop",
                {{"envelopedMsg", test::Member(body, "envelopedMsg")}});
    EXPECT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(test::Member(body, "FileNameTotal"), PercentEncodeTwice(files));
    EXPECT_EQ(test::Member(body, "SigncertDN"), PercentEncodeTwice(Pki().userSign.subject));
    EXPECT_EQ(testing::ReadFileText(CacheDir() + "/signed.txt"), "signed content");
}

}  // namespace
}  // namespace quilmark
