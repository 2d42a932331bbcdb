// Selection by distinguished name in front of the plain operations, by the real program with
// the test PKI: one match runs the operation, two or none answer -20005, and a certificate of
// the wrong kind (with or without a private key) is refused.
#include <gtest/gtest.h>

#include <string>

#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using test::Params;

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kAes128 = "2.16.840.1.101.3.4.1.2";

class DefaultDn : public test::ListedOperations {
  protected:
    static std::string Cn(const testing::PkiCert& cert) {
        return cert.subject.substr(cert.subject.find("CN="));
    }
    static std::string DetachedSign(const std::string& dn, Params extra = {}) {
        Params params{{"PortGrade", "1"},
                      {"PlainText", "text"},
                      {"DigestArithmetic", kSha256},
                      {"CertStore", "MY"},
                      {"defultDN", dn}};
        params.insert(params.end(), extra.begin(), extra.end());
        return Post("/QMDetachedSignDefaultDN", params);
    }
};

TEST_F(DefaultDn, OneMatchRunsTheOperationTwoOrNoneDoNot) {
    std::string body = DetachedSign(Cn(Pki().userSign));
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(Post("/QMDetachedVerify", {{"PortGrade", "1"},
                                         {"signedMsg", test::Member(body, "signedData")},
                                         {"PlainText", "text"}}),
              R"([{"errorCode":"0"}])");
    EXPECT_EQ(DetachedSign(Cn(Pki().userSign) + "|" + Cn(Pki().userExchange)),
              R"([{"errorCode":"-20005"}])");
    EXPECT_EQ(DetachedSign("CN=Nobody At All"), R"([{"errorCode":"-20005"}])");
    EXPECT_EQ(DetachedSign(""), R"([{"errorCode":"-20001"}])");
    // A position the page sent itself stays in force: here one past the one-entry list.
    EXPECT_EQ(DetachedSign(Cn(Pki().userSign), {{"CertIndex", "1"}}),
              R"([{"errorCode":"-20084"}])");
}

TEST_F(DefaultDn, EachKindNeedsItsKindOfCertificate) {
    // The user's own certificate has a private key: no recipient of a raw verification.
    EXPECT_EQ(Post("/QMRawVerifyDefaultDN", {{"CertStore", "MY"},
                                             {"defultDN", Cn(Pki().userSign)},
                                             {"PlainText", "text"},
                                             {"signedMsg", "AAAA"},
                                             {"DigestArithmetic", kSha256}}),
              R"([{"errorCode":"-20005"}])");
    // The peer's certificate has none: it can be a recipient, never a signer.
    std::string body = Post("/QMEncryptedEnvelopDefaultDN", {{"CertStore", "AddressBook"},
                                                             {"defultDN", Cn(Pki().peer)},
                                                             {"PlainText", "sealed"},
                                                             {"SymmetryArithmetic", kAes128}});
    EXPECT_EQ(test::Member(body, "errorCode"), "0") << body;
    EXPECT_EQ(Post("/QMRawSignDefaultDN", {{"CertStore", "AddressBook"},
                                           {"defultDN", Cn(Pki().peer)},
                                           {"PlainText", "text"},
                                           {"DigestArithmetic", kSha256}}),
              R"([{"errorCode":"-20005"}])");
    body = Post("/QMRawSignDefaultDN", {{"CertStore", "MY"},
                                        {"defultDN", Cn(Pki().userSign)},
                                        {"PlainText", "text"},
                                        {"DigestArithmetic", kSha256}});
    EXPECT_EQ(test::Member(body, "errorCode"), "0") << body;
}

TEST_F(DefaultDn, GradeTwoSignaturesChooseTheStoreByCertStoreType) {
    auto sign = [&](const char* type) {
        return Post("/QMAttachedSignDefaultDN", {{"PortGrade", "2"},
                                                 {"PlainText", "text"},
                                                 {"DigestArithmetic", kSha256},
                                                 {"CertStore", "CA"},
                                                 {"CertStoreSM2", "MY"},
                                                 {"CertStoreType", type},
                                                 {"defultDN", Cn(Pki().userSign)}});
    };
    // CA holds no such certificate, MY does.
    EXPECT_EQ(sign("1"), R"([{"errorCode":"-20005"}])");
    for (const char* type : {"2", "3", "4"}) {
        std::string body = sign(type);
        EXPECT_EQ(test::Member(body, "errorCode"), "0") << type << ": " << body;
    }
    EXPECT_EQ(sign("5"), R"([{"errorCode":"-20084"}])");
}

TEST_F(DefaultDn, SignAndEncryptSelectsOneSignerAndOneRecipient) {
    Params params{{"CertStore", "MY"},
                  {"CertStore1", "MY"},
                  {"defultDNSign", Cn(Pki().userSign)},
                  {"defultDNEncrypt", Cn(Pki().userExchange)},
                  {"PlainText", "signed and sealed"},
                  {"DigestArithmetic", kSha256},
                  {"SymmetryArithmetic", kAes128}};
    std::string body = Post("/QMEncryptedSignEnvelopDefaultDN", params);
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    body = Post("/QMDecryptSignEnvelop", {{"envelopedMsg", test::Member(body, "envelopedMsg")}});
    EXPECT_EQ(test::Member(body, "PlainText"), PercentEncodeTwice("signed and sealed"));
    EXPECT_EQ(test::Member(body, "SigncertDN"), PercentEncodeTwice(Pki().userSign.subject));

    params[3].second = "CN=User";  // several recipients
    EXPECT_EQ(Post("/QMEncryptedSignEnvelopDefaultDN", params), R"([{"errorCode":"-20005"}])");
    params[3].second = "";
    EXPECT_EQ(Post("/QMEncryptedSignEnvelopDefaultDN", params), R"([{"errorCode":"-20001"}])");
}

}  // namespace
}  // namespace quilmark
