// Reading SignedData packages: a package made by the openssl command line is read, and the same
// package with one element's tag or length form changed is refused as undecodable; signed
// attributes vouch for the content only with exactly one messageDigest value, in every check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "service/certstore/raw_signing.h"
#include "service/cms/pkcs7_verification.h"
#include "service/common/base64.h"
#include "service/der/der_reader.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/signed_data_builder.h"

namespace quilmark::certstore {

using der::BerEncoder;

namespace {

using der::DerElement;
using der::DerReader;

const std::string kText = "<form>amount=100</form>";

class SignedDataParse : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const testing::PkiCert& signer = testing::TestPki::Shared().userSign;
        const std::string textPath =
            ::testing::TempDir() + "signed_data_parse_" + std::to_string(getpid());
        testing::WriteFileText(textPath, kText);
        // Attached, with the default authenticated attributes.
        testing::ProgramResult made = testing::RunProgram(
            {"openssl", "smime", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md",
             "sha256", "-in", textPath, "-signer", signer.certPath, "-inkey", signer.keyPath});
        std::filesystem::remove(textPath);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        package_.assign(made.out.begin(), made.out.end());
    }

    // The code of the check's failure; err::kOk when it passes.
    static ErrorCode CheckDetached(std::span<const uint8_t> package) {
        const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(kText.data()),
                                            kText.size());
        Result<cms::VerifiedSignature> result = cms::VerifySignedDataOctets(package, text, {});
        return result.ok() ? err::kOk : result.code();
    }

    static inline std::vector<uint8_t> package_;
};

TEST_F(SignedDataParse, ElementsWithAnotherTagOrLengthFormAreUndecodable) {
    // The package is read: an attached package checked as detached fails after the parse.
    ASSERT_EQ(CheckDetached(package_), err::kBadSignature);

    // Where the elements stand.
    DerElement contentInfo, type, explicitBody, signedData, version, digestAlgorithms, inner,
        certificates, signerInfos, signer, signerVersion, issuerAndSerial, digestAlgorithm,
        attributes, signatureAlgorithm, encryptedDigest;
    DerReader top(package_);
    ASSERT_TRUE(top.GetElement(der::kSequence, contentInfo));
    DerReader info(contentInfo.content());
    ASSERT_TRUE(info.GetElement(der::kOid, type));
    ASSERT_TRUE(info.GetElement(der::ContextConstructed(0), explicitBody));
    ASSERT_TRUE(DerReader(explicitBody.content()).GetElement(der::kSequence, signedData));
    DerReader body(signedData.content());
    ASSERT_TRUE(body.GetElement(der::kInteger, version));
    ASSERT_TRUE(body.GetElement(der::kSet, digestAlgorithms));
    ASSERT_TRUE(body.GetElement(der::kSequence, inner));
    ASSERT_TRUE(body.GetElement(der::ContextConstructed(0), certificates));
    ASSERT_TRUE(body.GetElement(der::kSet, signerInfos));
    ASSERT_TRUE(DerReader(signerInfos.content()).GetElement(der::kSequence, signer));
    DerReader fields(signer.content());
    ASSERT_TRUE(fields.GetElement(der::kInteger, signerVersion));
    ASSERT_TRUE(fields.GetElement(der::kSequence, issuerAndSerial));
    ASSERT_TRUE(fields.GetElement(der::kSequence, digestAlgorithm));
    ASSERT_TRUE(fields.GetElement(der::ContextConstructed(0), attributes));
    ASSERT_TRUE(fields.GetElement(der::kSequence, signatureAlgorithm));
    ASSERT_TRUE(fields.GetElement(der::kOctetString, encryptedDigest));
    auto at = [](const DerElement& element) {
        return static_cast<size_t>(element.whole.data() - package_.data());
    };

    struct Case {
        const char* why;
        size_t offset;
        uint8_t replacement;
    };
    const Case cases[] = {
        {"indefinite length of the ContentInfo", 1, 0x80},
        {"content type as a string", at(type), 0x04},
        {"explicit tag [1]", at(explicitBody), 0xA1},
        {"version as ENUMERATED", at(version), 0x0A},
        {"digestAlgorithms as SEQUENCE", at(digestAlgorithms), 0x30},
        {"contentInfo as SET", at(inner), 0x31},
        {"certificates primitive", at(certificates), 0x80},
        {"signerInfos as SEQUENCE", at(signerInfos), 0x30},
        {"SignerInfo as SET", at(signer), 0x31},
        {"issuerAndSerialNumber as SET", at(issuerAndSerial), 0x31},
        {"digest algorithm as SET", at(digestAlgorithm), 0x31},
        {"authenticated attributes as [2]", at(attributes), 0xA2},
        {"signature algorithm as SET", at(signatureAlgorithm), 0x31},
        {"encryptedDigest as BIT STRING", at(encryptedDigest), 0x03},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = package_;
        ASSERT_LT(c.offset, bad.size()) << c.why;
        bad[c.offset] = c.replacement;
        EXPECT_EQ(CheckDetached(bad), err::kUndecodable) << c.why;
    }
}

// Signed attributes as a signer may write them, each signed properly, so that only the rule
// about the messageDigest attribute can refuse them: in the grade-2 check of a detached package
// and in the check over a digest value alike.
TEST(SignedAttributes, VouchOnlyWithExactlyOneMessageDigestValue) {
    quilmark::testing::ScopedProfile profile;
    const testing::TestPki& pki = testing::TestPki::Shared();
    pki.Install();
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(kText.data()),
                                        kText.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    ASSERT_EQ(EVP_Digest(kText.data(), kText.size(), digest, &size, EVP_sha256(), nullptr), 1);
    const test::Bytes right(digest, digest + size), wrong(size, 0x5A);
    const std::vector<int> contentType = {1, 2, 840, 113549, 1, 9, 3};
    const std::vector<int> messageDigest = {1, 2, 840, 113549, 1, 9, 4};

    // The [0] element of the attributes that `add` writes, and the package signed over them.
    auto package = [&](auto add) {
        BerEncoder attributes;
        EXPECT_GE(attributes.put("{O[O]}", {contentType, test::kData}), 0);
        add(attributes);
        const test::Bytes inner = attributes.ToVector();
        EXPECT_LT(inner.size(), 128u);
        test::Bytes set(inner.size() + 2);
        set[0] = 0x31;  // SET OF, with the short length form
        set[1] = static_cast<uint8_t>(inner.size());
        std::copy(inner.begin(), inner.end(), set.begin() + 2);
        test::Bytes element = set;
        element[0] = 0xA0;
        test::PkeyPtr key = test::LoadKey(pki.userSign.keyPath);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        test::Bytes signature(512);
        size_t length = signature.size();
        EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
        EXPECT_EQ(EVP_DigestSign(md.get(), signature.data(), &length, set.data(), set.size()), 1);
        signature.resize(length);
        return test::BuildSignedData({test::kSignedData, test::kData, test::kSha256,
                                      test::kRsaEncryption, std::nullopt, pki.userSign.der,
                                      signature, element});
    };
    struct Case {
        const char* name;
        std::function<void(BerEncoder&)> add;
        ErrorCode code;
    };
    const Case cases[] = {
        {"one messageDigest",
         [&](BerEncoder& e) {
             e.put("{O[o]}", {messageDigest, right});
         },
         err::kOk},
        {"a second messageDigest attribute after a wrong one",
         [&](BerEncoder& e) {
             e.put("{O[o]}", {messageDigest, wrong});
             e.put("{O[o]}", {messageDigest, right});
         },
         err::kSignatureRefused},
        {"a messageDigest with a second value",
         [&](BerEncoder& e) {
             e.put("{O[oo]}", {messageDigest, right, right});
         },
         err::kSignatureRefused},
        {"no messageDigest", [](BerEncoder&) {}, err::kSignatureRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Bytes signedData = package(c.add);
        Result<cms::VerifiedSignature> verified = cms::VerifySignedDataOctets(signedData, text, {});
        EXPECT_EQ(verified.ok() ? err::kOk : verified.code(), c.code) << verified.detail();
        Result<DetachedRsaPackage> read = ReadDetachedRsaPackage(signedData);
        const Status checked =
            read.ok() ? HashValueCheck(*read, Base64Encode(right)) : Status(read.failure());
        EXPECT_EQ(checked.ok() ? err::kOk : checked.code(), c.code) << checked.detail();
    }
}

}  // namespace
}  // namespace quilmark::certstore
