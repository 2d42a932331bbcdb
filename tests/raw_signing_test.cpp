// Bare signatures and signatures over a page's digest value, by the real program with the test
// PKI, checked against the openssl command line in both directions.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "testing/run_program.h"
#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using testing::RunProgram;

constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

std::string Digest(const char* name, const std::string& text) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), value, &size, EVP_get_digestbyname(name), nullptr);
    return std::string(reinterpret_cast<char*>(value), size);
}

std::string Base64(const std::string& octets) {
    return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()));
}

class RawSigning : public test::ListedOperations {
  protected:
    static std::string RawSign(const std::string& index, const std::string& text,
                               const std::string& digest = kSha256) {
        return Post("/QMRawSign",
                    {{"PlainText", text}, {"CertIndex", index}, {"DigestArithmetic", digest}});
    }
    static std::string RawVerify(const std::string& index, const std::string& text,
                                 const std::string& signature,
                                 const std::string& digest = kSha256) {
        return Post("/QMRawVerify", {{"PlainText", text},
                                     {"CertIndex", index},
                                     {"signedMsg", signature},
                                     {"DigestArithmetic", digest}});
    }
};

TEST_F(RawSigning, RawSignatureVerifiesHereAndWithOpenssl) {
    const std::string text = "transfer 12.30 \xE5\x85\x83 &x=y+z";
    for (const char* digest : {kSha256, kSha1}) {
        SCOPED_TRACE(digest);
        std::string index = ListOne(Pki().userSign.subject);
        std::string body = RawSign(index, text, digest);
        ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
        std::string signature = test::Member(body, "signedData");
        EXPECT_EQ(RawVerify(index, text, signature, digest), R"([{"errorCode":"0"}])");
        EXPECT_EQ(RawVerify(index, text + "!", signature, digest), R"([{"errorCode":"-20032"}])");

        // The octets are a PKCS #1 v1.5 signature, most significant first.
        std::string sigPath = WriteFile("raw.sig", test::AsText(test::FromBase64(signature)));
        std::string textPath = WriteFile("raw.txt", text);
        auto checked =
            RunProgram({"openssl", "dgst", digest == kSha1 ? "-sha1" : "-sha256", "-prverify",
                        Pki().userSign.keyPath, "-signature", sigPath, textPath});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    }
}

TEST_F(RawSigning, WithoutTheCacheTheListIsGoneAfterSigning) {
    SetCache(false);
    std::string index = ListOne(Pki().userSign.subject);
    std::string body = RawSign(index, "text");
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(RawVerify(index, "text", test::Member(body, "signedData")),
              R"([{"errorCode":"-20084"}])");
    EXPECT_EQ(RawSign(index, "text"), R"([{"errorCode":"-20084","signedData":""}])");
}

TEST_F(RawSigning, ARevokedCertificateFailsBeforeTheSignatureIsLookedAt) {
    std::string index = ListOne(Pki().userRevoked.subject);
    std::string body = RawSign(index, "text");
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(RawVerify(index, "text", test::Member(body, "signedData")),
              R"([{"errorCode":"-20012"}])");
    // A signature that could never verify gives the same answer.
    EXPECT_EQ(RawVerify(index, "text", "AAAA"), R"([{"errorCode":"-20012"}])");
}

TEST_F(RawSigning, SignHashChecksTheDigestSizeAndTheKeyType) {
    std::string index = ListOne(Pki().userSign.subject);
    std::string sha1 = Base64(Digest("SHA1", "content"));
    auto signHash = [&](const std::string& value, const char* digest, const std::string& at) {
        return Post("/QMSignHash",
                    {{"PlainText", value}, {"CertIndex", at}, {"DigestArithmetic", digest}});
    };
    EXPECT_EQ(signHash(sha1, kSha256, index), R"([{"errorCode":"-20043"}])");
    EXPECT_EQ(test::Member(signHash(sha1, kSha1, index), "errorCode"), "0");
    EXPECT_EQ(signHash(sha1, kSha1, "-1"), R"([{"errorCode":"-20084"}])");
    std::string sm2 = ListOne(Pki().sm2User.subject);
    EXPECT_EQ(signHash(sha1, kSha1, sm2), R"([{"errorCode":"-20083"}])");
}

TEST_F(RawSigning, VerifyHashTakesSignHashOutputAndOpensslPackages) {
    const std::string content = "a document \x01\x02\r\n of many lines";
    const std::string digest = Base64(Digest("SHA256", content));
    const std::string otherDigest = Base64(Digest("SHA256", content + "."));
    std::string index = ListOne(Pki().userSign.subject);
    std::string body =
        Post("/QMSignHash",
             {{"PlainText", digest}, {"CertIndex", index}, {"DigestArithmetic", kSha256}});
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    std::string ours = test::Member(body, "signedData");

    // openssl checks our package over the content itself.
    std::string contentPath = WriteFile("content.bin", content);
    std::string oursPath = WriteFile("ours.p7", test::AsText(test::FromBase64(ours)));
    auto checked = RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                               oursPath, "-content", contentPath, "-CAfile", Pki().rsaChainPath,
                               "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;

    struct Case {
        const char* name;
        std::string package;
    };
    std::vector<Case> cases{{"ours", ours}};
    for (bool attributes : {true, false}) {
        std::vector<std::string> argv{"openssl",  "cms",
                                      "-sign",    "-binary",
                                      "-in",      contentPath,
                                      "-signer",  Pki().userSign.certPath,
                                      "-inkey",   Pki().userSign.keyPath,
                                      "-outform", "DER"};
        if (!attributes) argv.push_back("-noattr");
        auto made = RunProgram(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        cases.push_back({attributes ? "openssl with attributes" : "openssl without attributes",
                         Base64(made.out)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Post("/QMVerifyHash", {{"signedMsg", c.package}, {"PlainText", digest}}),
                  R"([{"errorCode":"0"}])");
        EXPECT_EQ(Post("/QMVerifyHash", {{"signedMsg", c.package}, {"PlainText", otherDigest}}),
                  R"([{"errorCode":"-20032"}])");
    }
}

TEST_F(RawSigning, VerifyHashRefusesSm2AndBrokenPackages) {
    std::string sm2 = ListOne(Pki().sm2User.subject);
    std::string body = Post("/QMDetachedSign", {{"PortGrade", "2"},
                                                {"PlainText", "text"},
                                                {"CertIndex", sm2},
                                                {"DigestArithmetic", kSha256}});
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    std::string digest = Base64(Digest("SHA256", "text"));
    EXPECT_EQ(Post("/QMVerifyHash",
                   {{"signedMsg", test::Member(body, "signedData")}, {"PlainText", digest}}),
              R"([{"errorCode":"-20044"}])");
    EXPECT_EQ(Post("/QMVerifyHash", {{"signedMsg", "MAMCAQE="}, {"PlainText", digest}}),
              R"([{"errorCode":"-20037"}])");
}

}  // namespace
}  // namespace quilmark
