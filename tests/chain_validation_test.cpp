// Path validation in every operation that verifies a signer, against `openssl verify`: chains
// made by the openssl command line (testing/pki/make-chains.sh), each signer's packages and
// signatures handed to every verifying operation of the real program, and each operation's
// verdict compared with what `openssl verify -x509_strict` says of the same chain.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service/certstore/form_packing.h"
#include "testing/run_program.h"
#include "tests/listed_operations.h"
#include "tests/signed_data_builder.h"

namespace quilmark {
namespace {

using test::Bytes;
using test::Params;
using testing::ReadFileText;
using testing::RunProgram;

constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";
const std::string kText = "Pay 100 to Ann & Bob";

enum class Algorithm { kRsa, kSm2 };

// One chain of make-chains.sh and the code every verifying operation is to answer for it: "0"
// where `openssl verify` accepts the chain, the chain's failure code where it refuses it.
struct ChainCase {
    const char* name;  // the folder of make-chains.sh
    Algorithm algorithm;
    const char* code;
};

const ChainCase kCases[] = {
    {"rsa-good", Algorithm::kRsa, "0"},
    {"rsa-ca-false-issuer", Algorithm::kRsa, "-20061"},
    {"rsa-no-keycertsign", Algorithm::kRsa, "-20061"},
    {"rsa-pathlen-exceeded", Algorithm::kRsa, "-20061"},
    {"rsa-name-constraint", Algorithm::kRsa, "-20061"},
    {"rsa-unknown-critical-extension", Algorithm::kRsa, "-20061"},
    {"rsa-md5-intermediate", Algorithm::kRsa, "-20017"},
    {"rsa-md5-root", Algorithm::kRsa, "0"},
    {"rsa-expired-intermediate", Algorithm::kRsa, "-20011"},
    {"rsa-revoked", Algorithm::kRsa, "-20012"},
    {"rsa-untrusted-root", Algorithm::kRsa, "-20061"},
    {"sm2-good", Algorithm::kSm2, "0"},
    {"sm2-ca-false-issuer", Algorithm::kSm2, "-20061"},
    {"sm2-no-keycertsign", Algorithm::kSm2, "-20061"},
    {"sm2-pathlen-exceeded", Algorithm::kSm2, "-20061"},
    {"sm2-name-constraint", Algorithm::kSm2, "-20061"},
    {"sm2-unknown-critical-extension", Algorithm::kSm2, "-20061"},
    {"sm2-expired-intermediate", Algorithm::kSm2, "-20011"},
    {"sm2-revoked", Algorithm::kSm2, "-20012"},
    {"sm2-untrusted-root", Algorithm::kSm2, "-20061"},
};

// What one signer hands the operations, all over kText (or over the packed form of it).
struct Material {
    std::string subject;       // the signer's subject, as the certificate list shows it
    std::string attached;      // Base64 of a SignedData carrying kText
    std::string detached;      // the same without the content
    std::string form;          // Base64 of a SignedData carrying kText as packed form data
    std::string envelope;      // Base64 of an envelope for the test PKI's userExchange holding
                               // `attached`'s SignedData
    std::string formEnvelope;  // the same holding `form`'s SignedData
    std::string raw;           // Base64 of a bare PKCS #1 signature of kText (RSA only)
    std::string issuer;        // Base64 of the signer's issuer certificate
};

class ChainValidation : public test::ListedOperations {
  protected:
    static void SetUpTestSuite() {
        StartSharedService([] {
            dir_ = service_->directory() + "/chains";
            Run({"sh", std::string(QUILMARK_SOURCE_DIR) + "/testing/pki/make-chains.sh", dir_});
            InServiceProfile([] {
                Import("ROOT", dir_ + "/roots.pem");
                for (const ChainCase& c : kCases) {
                    const std::string folder = dir_ + "/" + c.name;
                    Import("CA", folder + "/issuers.pem");
                    Import("AddressBook", folder + "/signer.pem");
                    if (std::filesystem::exists(folder + "/crl.pem")) {
                        Import("CA", folder + "/crl.pem");
                    }
                }
            });
        });
        // Pages may name files of the user's own, never the service's folder.
        textPath_ = WriteFile("chain-text", kText);
        certstore::FormPackage form;
        form.values = {kText};
        auto packed = certstore::WritePackedFormData(form);
        ASSERT_TRUE(packed.ok());
        formPath_ = service_->directory() + "/chains/form";
        testing::WriteFileText(formPath_, test::AsText(*packed));
    }

    static void Run(const std::vector<std::string>& argv) {
        auto result = RunProgram(argv);
        ASSERT_EQ(result.exitCode, 0) << argv[0] << " " << argv[1] << ": " << result.err;
    }

    static void Import(const std::string& store, const std::string& path) {
        Run({std::string(QUILMARK_BINARY_DIR) + "/quilmark-certs", "import", store, path});
    }

    static std::string File(const ChainCase& c, const std::string& name) {
        return dir_ + "/" + c.name + "/" + name;
    }

    static std::string Base64(const std::string& octets) {
        return Base64Encode(
            std::span(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()));
    }

    // The octets an openssl command writes to standard output.
    static std::string Output(const std::vector<std::string>& argv) {
        auto result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 0) << argv[1] << ": " << result.err;
        return result.out;
    }

    static std::string Der(const std::string& pemPath) {
        return Output({"openssl", "x509", "-in", pemPath, "-outform", "DER"});
    }

    // An envelope of `signedData` for the test PKI's userExchange, whose key is in MY.
    static std::string Envelope(const std::string& signedData) {
        const std::string in = dir_ + "/envelope-content";
        testing::WriteFileText(in, signedData);
        return Base64(Output({"openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", in,
                              "-outform", "DER", Pki().userExchange.certPath}));
    }

    // `openssl cms -sign` with its default signed attributes.
    static std::string CmsSign(const ChainCase& c, const std::string& in, bool attached) {
        std::vector<std::string> argv = {"openssl",  "cms",
                                         "-sign",    "-binary",
                                         "-md",      "sha256",
                                         "-in",      in,
                                         "-signer",  File(c, "signer.pem"),
                                         "-inkey",   File(c, "signer.key"),
                                         "-outform", "DER"};
        if (attached) argv.push_back("-nodetach");
        return Output(argv);
    }

    // A SignedData in the GM/T layout, as the service's own SM2 signing writes it.
    static std::string Sm2SignedData(const ChainCase& c, const std::string& content,
                                     bool attached) {
        const std::string der = Der(File(c, "signer.pem"));
        test::Layout layout{test::kSm2SignedData,
                            test::kSm2Data,
                            test::kSm3,
                            test::kSm2Sign,
                            std::nullopt,
                            Bytes(der.begin(), der.end()),
                            test::Sm2Sign(File(c, "signer.key"), content, true)};
        if (attached) layout.content = content;
        return test::AsText(test::BuildSignedData(layout));
    }

    static Material Make(const ChainCase& c) {
        Material m;
        m.subject = Output({"openssl", "x509", "-in", File(c, "signer.pem"), "-noout", "-subject",
                            "-nameopt", "sep_comma_plus_space,sname"});
        m.subject = m.subject.substr(m.subject.find('=') + 1);
        m.subject.erase(m.subject.find_last_not_of("\n") + 1);
        const std::string form = ReadFileText(formPath_);
        std::string attached, detached, formSigned;
        if (c.algorithm == Algorithm::kRsa) {
            attached = CmsSign(c, textPath_, true);
            detached = CmsSign(c, textPath_, false);
            formSigned = CmsSign(c, formPath_, true);
            m.raw = Base64(
                Output({"openssl", "dgst", "-sha256", "-sign", File(c, "signer.key"), textPath_}));
        } else {
            attached = Sm2SignedData(c, kText, true);
            detached = Sm2SignedData(c, kText, false);
            formSigned = Sm2SignedData(c, form, true);
        }
        m.attached = Base64(attached);
        m.detached = Base64(detached);
        m.form = Base64(formSigned);
        m.envelope = Envelope(attached);
        m.formEnvelope = Envelope(formSigned);
        m.issuer = Base64(Der(File(c, "issuers.pem")));  // the first certificate: the issuer
        return m;
    }

    // Whether `openssl verify` accepts the chain, in the strict mode of RFC 5280's profile and
    // at authentication level 1, which refuses MD5 certificate signatures below the root as the
    // service does (without it the command accepts them; it also refuses SHA-1 ones, which the
    // service accepts and no case uses). `openssl verify` takes an SM2 signer identity for the
    // target certificate only, so an SM2 chain is judged in its twin signed with OpenSSL's default
    // identity, made alike by make-chains.sh.
    static bool OpenSslAccepts(const ChainCase& c) {
        const std::string base = c.algorithm == Algorithm::kSm2 ? dir_ + "/openssl-id" : dir_;
        const std::string folder = base + "/" + c.name;
        std::vector<std::string> argv = {
            "openssl",           "verify",     "-x509_strict",
            "-auth_level",       "1",          "-CAfile",
            base + "/roots.pem", "-untrusted", folder + "/issuers.pem"};
        if (std::filesystem::exists(folder + "/crl.pem")) {
            argv.insert(argv.end(), {"-crl_check", "-CRLfile", folder + "/crl.pem"});
        }
        argv.push_back(folder + "/signer.pem");
        return RunProgram(argv).exitCode == 0;
    }

    static std::string Code(const std::string& path, const Params& params) {
        const std::string body = Post(path, params);
        const std::string code = test::Member(body, "errorCode");
        EXPECT_FALSE(code.empty()) << path << ": " << body;
        return code;
    }

    static inline std::string dir_, textPath_, formPath_;
};

TEST_F(ChainValidation, EveryVerifyingOperationJudgesAChainAsOpensslVerifyDoes) {
    // Each operation that verifies a signer, with the algorithms it takes.
    struct Operation {
        const char* name;
        bool rsa, sm2;
        std::function<std::string(const Material&)> code;
    };
    const Operation operations[] = {
        {"/QMAttachedVerify grade 1", true, false,
         [](const Material& m) {
             return Code("/QMAttachedVerify", {{"PortGrade", "1"}, {"signedMsg", m.attached}});
         }},
        {"/QMAttachedVerify grade 2", true, true,
         [](const Material& m) {
             return Code("/QMAttachedVerify", {{"PortGrade", "2"}, {"signedMsg", m.attached}});
         }},
        {"/QMDetachedVerify grade 1", true, false,
         [](const Material& m) {
             return Code("/QMDetachedVerify",
                         {{"PortGrade", "1"}, {"signedMsg", m.detached}, {"PlainText", kText}});
         }},
        {"/QMDetachedVerify grade 2", true, true,
         [](const Material& m) {
             return Code("/QMDetachedVerify",
                         {{"PortGrade", "2"}, {"signedMsg", m.detached}, {"PlainText", kText}});
         }},
        {"/QMDetachedVerify grade 2 with SM2IssuerCert", false, true,
         [](const Material& m) {
             return Code("/QMDetachedVerify", {{"PortGrade", "2"},
                                               {"signedMsg", m.detached},
                                               {"PlainText", kText},
                                               {"SM2IssuerCert", m.issuer}});
         }},
        {"/QMFormFileVerify", true, true,
         [](const Material& m) {
             return Code("/QMFormFileVerify", {{"PortGrade", "2"}, {"signedMsg", m.form}});
         }},
        {"/QMDecryptSignEnvelop", true, true,
         [](const Material& m) {
             return Code("/QMDecryptSignEnvelop", {{"envelopedMsg", m.envelope}});
         }},
        {"/QMFormFileDecryptedSignEnvelop", true, true,
         [](const Material& m) {
             return Code("/QMFormFileDecryptedSignEnvelop", {{"envelopedMsg", m.formEnvelope}});
         }},
        {"/QMRawVerify", true, false,
         [](const Material& m) {
             return Code("/QMRawVerify", {{"PlainText", kText},
                                          {"CertIndex", ListOne(m.subject, "AddressBook")},
                                          {"signedMsg", m.raw},
                                          {"DigestArithmetic", kSha256Oid}});
         }},
        {"/QMRawVerifyDefaultDN", true, false,
         [](const Material& m) {
             return Code("/QMRawVerifyDefaultDN", {{"CertStore", "AddressBook"},
                                                   {"defultDN", m.subject},
                                                   {"PlainText", kText},
                                                   {"signedMsg", m.raw},
                                                   {"DigestArithmetic", kSha256Oid}});
         }},
        {"/QMVerifyHash", true, false,
         [](const Material& m) {
             unsigned char digest[EVP_MAX_MD_SIZE];
             unsigned size = 0;
             EVP_Digest(kText.data(), kText.size(), digest, &size, EVP_sha256(), nullptr);
             return Code(
                 "/QMVerifyHash",
                 {{"signedMsg", m.detached},
                  {"PlainText", Base64(std::string(reinterpret_cast<char*>(digest), size))}});
         }},
        {"/QMBigFileDetachedVerify", true, false,
         [](const Material& m) {
             return Code("/QMBigFileDetachedVerify",
                         {{"signedMsg", m.detached}, {"FilePathName", textPath_}});
         }},
        {"/QMSkfAttachedVerify", true, true,
         [](const Material& m) {
             return Code("/QMSkfAttachedVerify", {{"signedMsg", m.attached}});
         }},
        {"/QMSkfDetachedVerify", true, true,
         [](const Material& m) {
             return Code("/QMSkfDetachedVerify", {{"SignedMsg", m.detached}, {"PlainText", kText}});
         }},
    };

    for (const ChainCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool accepted = std::string(c.code) == "0";
        // The table's verdict is openssl's: the comparison below is with `openssl verify`.
        ASSERT_EQ(OpenSslAccepts(c), accepted);
        const Material material = Make(c);
        for (const Operation& operation : operations) {
            if (!(c.algorithm == Algorithm::kRsa ? operation.rsa : operation.sm2)) continue;
            SCOPED_TRACE(operation.name);
            EXPECT_EQ(operation.code(material), c.code);
        }
    }
}

}  // namespace
}  // namespace quilmark
