// Detached signatures of files by the real program: they verify here and with the openssl
// command line, openssl's own verify here, and one changed octet is caught.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/run_program.h"
#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using testing::RunProgram;

constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

class BigFiles : public test::ListedOperations {
  protected:
    // Returns the service's raw JSON answer unparsed; callers pick errorCode and signedData out of
    // it with test::Member.
    static std::string SignFile(const std::string& path, const std::string& digest,
                                const std::string& index) {
        return Post("/QMBigFileDetachedSign",
                    {{"FilePathName", path}, {"CertIndex", index}, {"DigestArithmetic", digest}});
    }
    // Checks a base64 signature package against the file's bytes as they are at the time of the
    // call, so changing the file afterwards changes the answer.
    static std::string VerifyFile(const std::string& package, const std::string& path) {
        return Post("/QMBigFileDetachedVerify", {{"signedMsg", package}, {"FilePathName", path}});
    }
};

TEST_F(BigFiles, SignatureVerifiesUntilOneOctetChanges) {
    std::string content;
    // Appends decimal counters with commas ("0,1,2,...") until the size reaches at least 3000007
    // octets; the last number can carry it a few octets past that.
    for (int i = 0; content.size() < 3 * 1000 * 1000 + 7; ++i) content += std::to_string(i) + ",";
    std::string path = WriteFile("big \xE5\x85\x83.dat", content);
    // ListOne gives the index the service assigns to the signing certificate, sent as CertIndex.
    std::string index = ListOne(Pki().userSign.subject);
    // Each digest gets its own signature and both checks; SCOPED_TRACE tags any failure with the
    // digest identifier.
    for (const char* digest : {kSha256, kSha1}) {
        SCOPED_TRACE(digest);
        std::string body = SignFile(path, digest, index);
        // ASSERT ends the whole test, not just this iteration, because every later step needs a
        // signed package.
        ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
        std::string package = test::Member(body, "signedData");
        EXPECT_EQ(VerifyFile(package, path), R"([{"errorCode":"0"}])");

        // openssl reads DER from a file, so the base64 package is decoded and written out first.
        std::string packagePath = WriteFile("big.p7s", test::AsText(test::FromBase64(package)));
        // -binary stops openssl from converting line endings in the content, and -purpose any
        // keeps its purpose check from rejecting the signer; the CA file is the test PKI's RSA
        // chain.
        auto checked = RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                   packagePath, "-content", path, "-CAfile", Pki().rsaChainPath,
                                   "-purpose", "any", "-out", "/dev/null"});
        EXPECT_EQ(checked.exitCode, 0) << checked.err;
    }

    // This is the reverse direction: openssl signs the same file. Without -nodetach its output
    // holds no copy of the content, so the service must hash the file itself.
    auto made =
        RunProgram({"openssl", "cms", "-sign", "-binary", "-in", path, "-signer",
                    Pki().userSign.certPath, "-inkey", Pki().userSign.keyPath, "-outform", "DER"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // made.out holds raw DER octets, and VerifyFile expects base64.
    std::string theirs =
        Base64Encode(std::span(reinterpret_cast<const uint8_t*>(made.out.data()), made.out.size()));
    EXPECT_EQ(VerifyFile(theirs, path), R"([{"errorCode":"0"}])");

    // A fresh package from the service, made before the file is changed.
    std::string body = SignFile(path, kSha256, index);
    std::string ours = test::Member(body, "signedData");
    {
        // The file is opened for reading and writing without truncation; the inner braces close
        // the stream, which flushes the write before verification reads the file.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 1234567 lies inside the 3000007-octet file, and '#' differs from every digit and
        // comma there, so exactly one octet really changes.
        file.seekp(1234567);
        file.put('#');
    }
    // Both packages must fail with the same code, whichever side made them.
    EXPECT_EQ(VerifyFile(ours, path), R"([{"errorCode":"-20032"}])");
    EXPECT_EQ(VerifyFile(theirs, path), R"([{"errorCode":"-20032"}])");
}

TEST_F(BigFiles, FailuresAnswerTheirCodes) {
    std::string path = WriteFile("small.txt", "small");
    std::string index = ListOne(Pki().userSign.subject);
    // /dev/zero exists but is not a regular file, and a missing path does not exist at all; both
    // give one code.
    EXPECT_EQ(SignFile("/dev/zero", kSha256, index), R"([{"errorCode":"-20089"}])");
    EXPECT_EQ(SignFile(service_->directory() + "/missing", kSha256, index),
              R"([{"errorCode":"-20089"}])");
    // 1.2.3 is a well-formed identifier, but it names no accepted digest.
    EXPECT_EQ(SignFile(path, "1.2.3", index), R"([{"errorCode":"-20033"}])");
    // -1 is not an index that ListOne can return.
    EXPECT_EQ(SignFile(path, kSha256, "-1"), R"([{"errorCode":"-20084"}])");
    EXPECT_EQ(SignFile(path, kSha256, ListOne(Pki().sm2User.subject)),
              R"([{"errorCode":"-20083"}])");

    // A good package against /dev/zero gives the same code that signing /dev/zero gave.
    std::string body = SignFile(path, kSha256, ListOne(Pki().userSign.subject));
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(VerifyFile(test::Member(body, "signedData"), "/dev/zero"),
              R"([{"errorCode":"-20089"}])");
    // An SM2 package is not of the RSA type.
    body = Post("/QMDetachedSign", {{"PortGrade", "2"},
                                    {"PlainText", "small"},
                                    {"CertIndex", ListOne(Pki().sm2User.subject)},
                                    {"DigestArithmetic", kSha256}});
    // The package comes from the ordinary detached-sign endpoint with PortGrade 2, signed over a
    // short text.
    EXPECT_EQ(VerifyFile(test::Member(body, "signedData"), path), R"([{"errorCode":"-20088"}])");
    // A revoked signer fails its chain check after the signature matched.
    body = SignFile(path, kSha256, ListOne(Pki().userRevoked.subject));
    EXPECT_EQ(VerifyFile(test::Member(body, "signedData"), path), R"([{"errorCode":"-20012"}])");
}

}  // namespace
}  // namespace quilmark
