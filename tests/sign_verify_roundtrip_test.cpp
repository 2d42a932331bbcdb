// What the service signs, the service verifies: every signing grade against every verifying
// grade, RSA and SM2, and the gzip form of a large SignedData.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "tests/cert_service_fixture.h"
#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using test::Member;
using test::Params;

// ListOnly must run before Sign, because Sign sends the index_ that ListOnly stores. index_ is
// static, so each test's ListOnly sets it afresh.
class SignVerifyRoundTrip : public test::CertServiceFixture {
  protected:
    // Lists the MY certificates whose subject contains `subject`, keeps the list across
    // operations and remembers the position of the one whose subject it is.
    static void ListOnly(const std::string& subject) {
        // This call runs before the listing so that the list is kept and the CertIndex sent by
        // later operations refers to it.
        ASSERT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", "true"}}),
                  R"([{"errorCode":"0"}])");
        std::string list =
            Post("/QMGetCertsListInfo", {{"CertStore", "MY"}, {"defultDN", subject}});
        // Subjects appear in the list percent-encoded twice, so the search text is encoded the
        // same way.
        size_t at = list.find("{\"certDN\":\"" + PercentEncodeTwice(subject) + "\"");
        ASSERT_NE(at, std::string::npos) << list;
        // The index is the count of '{' before the matched entry. In
        // [{"certDN":"A"},{"certDN":"B"}], B has one brace before it, giving "1".
        index_ =
            std::to_string(std::count(list.begin(), list.begin() + static_cast<long>(at), '{'));
    }
    // A failed signing is reported with EXPECT, and the test goes on with whatever signedData
    // member the body has.
    static std::string Sign(const char* path, const char* grade, const std::string& text) {
        std::string body = Post(path, {{"PortGrade", grade},
                                       {"PlainText", text},
                                       {"CertIndex", index_},
                                       {"DigestArithmetic", "2.16.840.1.101.3.4.2.1"}});
        EXPECT_EQ(Member(body, "errorCode"), "0")
            << path << " grade " << grade << ": " << body.substr(0, 200);
        return Member(body, "signedData");
    }

    static inline std::string index_;
};

TEST_F(SignVerifyRoundTrip, RsaSignaturesOfEitherGradeVerifyInBothGrades) {
    ListOnly(Pki().userSign.subject);
    const std::string text = "pay 100.00 CNY to account 6222 \xE4\xB8\xAD";
    // Each grade signs both the detached and the attached form, and each signature is then
    // verified in both grades.
    for (const char* signGrade : {"1", "2"}) {
        std::string detached = Sign("/QMDetachedSign", signGrade, text);
        std::string attached = Sign("/QMAttachedSign", signGrade, text);
        for (const char* verifyGrade : {"1", "2"}) {
            SCOPED_TRACE(std::string("signed in grade ") + signGrade + ", verified in grade " +
                         verifyGrade);
            EXPECT_EQ(
                Post("/QMDetachedVerify",
                     {{"PortGrade", verifyGrade}, {"signedMsg", detached}, {"PlainText", text}}),
                R"([{"errorCode":"0"}])");
            EXPECT_EQ(Post("/QMDetachedVerify", {{"PortGrade", verifyGrade},
                                                 {"signedMsg", detached},
                                                 {"PlainText", text + "."}}),
                      verifyGrade[0] == '1' ? R"([{"errorCode":"-20010"}])"
                                            : R"([{"errorCode":"-20032"}])");
            std::string body =
                Post("/QMAttachedVerify", {{"PortGrade", verifyGrade}, {"signedMsg", attached}});
            EXPECT_EQ(Member(body, "errorCode"), "0") << body;
            // The recovered text and the signer's DN come back percent-encoded twice.
            EXPECT_EQ(Member(body, "PlainText"), PercentEncodeTwice(text));
            EXPECT_EQ(Member(body, "SigncertDN"), PercentEncodeTwice(Pki().userSign.subject));
        }
    }
}

TEST_F(SignVerifyRoundTrip, Sm2SignaturesVerifyWithAndWithoutTheIssuer) {
    ListOnly(Pki().sm2User.subject);
    const std::string text = "SM2 round trip";
    std::string detached = Sign("/QMDetachedSign", "2", text);
    std::string attached = Sign("/QMAttachedSign", "2", text);
    std::string issuer = Base64Encode(Pki().sm2Root.der);
    std::string wrongIssuer = Base64Encode(Pki().sm2UserNull.der);
    // Verification is checked with no issuer and with the right issuer. A changed text fails, and
    // so does attached data checked against a certificate that is not the issuer.
    EXPECT_EQ(Post("/QMDetachedVerify",
                   {{"PortGrade", "2"}, {"signedMsg", detached}, {"PlainText", text}}),
              R"([{"errorCode":"0"}])");
    EXPECT_EQ(Post("/QMDetachedVerify", {{"PortGrade", "2"},
                                         {"signedMsg", detached},
                                         {"PlainText", text},
                                         {"SM2IssuerCert", issuer}}),
              R"([{"errorCode":"0"}])");
    EXPECT_EQ(Post("/QMDetachedVerify",
                   {{"PortGrade", "2"}, {"signedMsg", detached}, {"PlainText", "other"}}),
              R"([{"errorCode":"-20086"}])");
    std::string body =
        Post("/QMAttachedVerify",
             {{"PortGrade", "2"}, {"signedMsg", attached}, {"SM2IssuerCert", issuer}});
    EXPECT_EQ(Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(Member(body, "PlainText"), PercentEncodeTwice(text));
    EXPECT_EQ(Post("/QMAttachedVerify",
                   {{"PortGrade", "2"}, {"signedMsg", attached}, {"SM2IssuerCert", wrongIssuer}}),
              R"([{"errorCode":"-20087"}])");
}

TEST_F(SignVerifyRoundTrip, LargeGzippedSignedDataVerifiesInBothGrades) {
    ListOnly(Pki().userSign.subject);
    // This is 5 MiB plus one octet. The assertion below requires the attached output to be in gzip
    // form.
    std::string text(5 * 1024 * 1024 + 1, 'x');
    std::string attached = Sign("/QMAttachedSign", "2", text);
    ASSERT_TRUE(attached.starts_with("H4sI")) << "not in gzip form";  // 1F 8B 08
    for (const char* grade : {"1", "2"}) {
        std::string body =
            Post("/QMAttachedVerify", {{"PortGrade", grade}, {"signedMsg", attached}});
        EXPECT_EQ(Member(body, "errorCode"), "0")
            << "grade " << grade << ": " << body.substr(0, 200);
        // Only the size is compared. Since 'x' needs no percent-encoding, the size alone shows the
        // whole text came back.
        EXPECT_EQ(Member(body, "PlainText").size(), text.size()) << "grade " << grade;
    }
}

}  // namespace
}  // namespace quilmark
