// Grade-2 parsing of SignedData packages: a package made by the openssl command line is read,
// and the same package with one element's tag or length form changed is refused as undecodable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "service/certstore/pkcs7_verification.h"
#include "service/der/der_reader.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"

namespace quilmark::certstore {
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
        Result<VerifiedSignature> result = VerifySignedDataOctets(package, text, {});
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

}  // namespace
}  // namespace quilmark::certstore
