// "/QMDetachedVerify" and "/QMAttachedVerify" of the real program, in both grades, over packages
// made by the openssl command line and SM2 packages built here as the signing side lays them
// out, with the test PKI installed in the service's profile.
#include "service/cms/pkcs7_verification.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/der/ber_codec.h"
#include "testing/octets.h"
#include "testing/pki/test_pki.h"
#include "testing/service_process.h"
#include "tests/cert_service_fixture.h"
#include "tests/signed_data_builder.h"

namespace quilmark {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Params;
using testing::PkiCert;
using testing::RunProgram;
using testing::ServiceProcess;
using testing::TestPki;

// A path that cannot be opened yields an empty vector, because the stream starts in a failed state
// and the iterator equals the end iterator at once.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates or creates the file and writes the bytes unchanged. Binary mode keeps line endings as
// they are, which matters for packages and gzip input.
void WriteFile(const std::string& path, std::string_view data) {
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string AsText(const Bytes& octets) {
    return std::string(octets.begin(), octets.end());
}

// Packages travel as Base64 in the signedMsg parameter, with the encoded text passed through
// certstore::ToWebSafeBase64 in place before posting.
std::string WebSafe(const Bytes& octets) {
    std::string text = certstore::Base64Encode(octets);
    certstore::ToWebSafeBase64(text);
    return text;
}

// Every refusal the service gives is a one-element JSON array holding only the code as a string,
// so whole replies can be compared as text.
std::string Failure(int code) {
    return R"([{"errorCode":")" + std::to_string(code) + R"("}])";
}
const std::string kSuccess = R"([{"errorCode":"0"}])";

// Field order is PlainText, SigncertDN, errorCode. Both text and subject go through
// PercentEncodeTwice, so the expected reply changes whenever the content holds characters that
// encoding touches.
std::string AttachedReply(const std::string& text, const std::string& subject) {
    return R"([{"PlainText":")" + PercentEncodeTwice(text) + R"(","SigncertDN":")" +
           PercentEncodeTwice(subject) + R"(","errorCode":"0"}])";
}

using test::Arcs;
using test::BuildSignedData;
using test::kData;
using test::kRsaEncryption;
using test::kSha256;
using test::kSignedData;
using test::kSm2Data;
using test::kSm2Sign;
using test::kSm2SignedData;
using test::kSm3;
using test::Layout;
using test::Sm2Sign;

// Shares one service and one work directory across all tests of the suite. Helpers make packages
// with the openssl command line, then post them to the two verify pages and return the raw reply
// text.
class Pkcs7Verification : public test::CertServiceFixture {
  protected:
    // The base setup must run first, because work_ is placed under the service's directory and
    // that exists only after the base has set up the service.
    static void SetUpTestSuite() {
        CertServiceFixture::SetUpTestSuite();
        work_ = service_->directory() + "/work";
        std::filesystem::create_directories(work_);
    }

    static const TestPki& pki() { return Pki(); }

    // A package made by `openssl cms -sign -noattr -binary`; `extra` adds options.
    static Bytes OpenSslSign(const std::string& certPath, const std::string& keyPath,
                             const std::string& text, const std::string& digest, bool attached,
                             std::vector<std::string> extra = {}) {
        // Fixed file names mean each call overwrites the previous input and output. The bytes are
        // read back before returning, so earlier results held by callers stay intact.
        const std::string in = work_ + "/in", out = work_ + "/out.der";
        WriteFile(in, text);
        std::vector<std::string> argv = {"openssl",  "cms",  "-sign",   "-noattr", "-binary",
                                         "-md",      digest, "-signer", certPath,  "-inkey",
                                         keyPath,    "-in",  in,        "-out",    out,
                                         "-outform", "DER"};
        // -nodetach puts the text inside the package. Without it the package carries only the
        // signature, and the text must be posted beside it.
        if (attached) argv.push_back("-nodetach");
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return ReadFile(out);
    }
    static Bytes OpenSslSign(const PkiCert& signer, const std::string& text,
                             const std::string& digest, bool attached) {
        return OpenSslSign(signer.certPath, signer.keyPath, text, digest, attached);
    }

    // Round-trips through work_/plain and work_/plain.gz, overwriting both each time. gzip's -n
    // leaves out the name and time stamp, so the same input gives the same bytes.
    static Bytes Gzip(const Bytes& octets) {
        WriteFile(work_ + "/plain", AsText(octets));
        auto result = RunProgram(
            {"sh", "-c", "gzip -c -n < '" + work_ + "/plain' > '" + work_ + "/plain.gz'"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return ReadFile(work_ + "/plain.gz");
    }

    // An empty issuer means the SM2IssuerCert parameter is left out entirely. These helpers
    // therefore cannot post an empty issuer value.
    static std::string Detached(const std::string& grade, const Bytes& package,
                                const std::string& text, const std::string& issuer = "") {
        Params params = {
            {"PortGrade", grade}, {"signedMsg", WebSafe(package)}, {"PlainText", text}};
        if (!issuer.empty()) params.push_back({"SM2IssuerCert", issuer});
        return Post("/QMDetachedVerify", params);
    }
    static std::string Attached(const std::string& grade, const Bytes& package,
                                const std::string& issuer = "") {
        Params params = {{"PortGrade", grade}, {"signedMsg", WebSafe(package)}};
        if (!issuer.empty()) params.push_back({"SM2IssuerCert", issuer});
        return Post("/QMAttachedVerify", params);
    }

    // Defined out of class and filled once per suite in SetUpTestSuite. Every helper builds its
    // file paths from it.
    static std::string work_;
};

std::string Pkcs7Verification::work_;

// Blanks, "+", "&", "=" and Chinese characters reach the check byte for byte.
const std::string kText = "Pay 100 元 to Ann & Bob+Co, ref=7%";

// One detached and one attached package per digest are made once and reused in both grades. The
// altered text shows that the two grades report a bad signature with different codes.
TEST_F(Pkcs7Verification, OpenSslPackagesVerifyInBothGrades) {
    for (const char* digest : {"sha1", "md5", "sha256"}) {
        const Bytes detached = OpenSslSign(pki().userSign, kText, digest, false);
        const Bytes attached = OpenSslSign(pki().userSign, kText, digest, true);
        for (const char* grade : {"1", "2"}) {
            SCOPED_TRACE(std::string(digest) + " grade " + grade);
            EXPECT_EQ(Detached(grade, detached, kText), kSuccess);
            EXPECT_EQ(Attached(grade, attached), AttachedReply(kText, pki().userSign.subject));
            // Another text: CryptoAPI's bad signature in grade 1, the provider check's in grade 2.
            EXPECT_EQ(Detached(grade, detached, kText + "."),
                      Failure(std::string(grade) == "1" ? -20010 : -20032));
        }
    }
}

// Grade 2 writes the encoded content over the package's own text where it fits; content that
// grows past it (every byte encoded) comes back the same as in grade 1.
TEST_F(Pkcs7Verification, ContentOfEveryLengthOfEncodingComesBackWhole) {
    // The second text is 4000 ampersands plus kText, long enough that its encoded form exceeds the
    // package's own copy of the text.
    for (const std::string& text : {kText, std::string(4000, '&') + kText}) {
        const Bytes attached = OpenSslSign(pki().userSign, text, "sha256", true);
        for (const char* grade : {"1", "2"}) {
            SCOPED_TRACE(std::to_string(text.size()) + " octets, grade " + grade);
            EXPECT_EQ(Attached(grade, attached), AttachedReply(text, pki().userSign.subject));
        }
    }
}

// Each signer from the PKI fails for one chain reason, and each reason has its own code. The same
// codes are expected from both pages and both grades.
TEST_F(Pkcs7Verification, ChainStatusDecidesInBothGrades) {
    // A self-signed certificate that no store holds: nobody vouches for it, so it fails.
    const std::string key = work_ + "/untrusted.key", cert = work_ + "/untrusted.pem";
    // Created fresh per run with openssl req -x509. Its key and certificate live only in the work
    // directory, never in a store.
    auto made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            key, "-out", cert, "-days", "30", "-subj",
                            "/C=CN/O=Elsewhere/CN=Untrusted Test Root"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    struct Case {
        const PkiCert* signer;
        int code;
    };
    // Each case pairs a PKI signer with the code its chain status must produce.
    const Case cases[] = {
        {&pki().userRevoked, -20012},
        {&pki().userExpired, -20011},
        {&pki().userOrphan, -20061},
    };
    for (const char* grade : {"1", "2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.signer->label + " grade " + grade);
            EXPECT_EQ(Detached(grade, OpenSslSign(*c.signer, kText, "sha256", false), kText),
                      Failure(c.code));
            EXPECT_EQ(Attached(grade, OpenSslSign(*c.signer, kText, "sha256", true)),
                      Failure(c.code));
        }
        // Placed after the inner loop, so this trace labels only the untrusted-root check of the
        // current grade.
        SCOPED_TRACE(std::string("untrusted root, grade ") + grade);
        EXPECT_EQ(Attached(grade, OpenSslSign(cert, key, kText, "sha256", true)), Failure(-20061));
    }
}

// SM2 packages are built here, since grade 2 alone reads SM2 content types. withZ chooses between
// the two ways Sm2Sign can hash the text.
TEST_F(Pkcs7Verification, Sm2PackagesWithAndWithoutSignerIdentity) {
    const PkiCert& user = pki().sm2User;
    // The fifth Layout field is the encapsulated content. It stays nullopt for a detached package
    // and is set to kText only when attached.
    auto package = [&](bool withZ, bool attached) {
        Layout layout{kSm2SignedData,
                      kSm2Data,
                      kSm3,
                      kSm2Sign,
                      std::nullopt,
                      user.der,
                      Sm2Sign(user.keyPath, kText, withZ)};
        if (attached) layout.content = kText;
        return BuildSignedData(layout);
    };
    // The SM2 root's DER, the issuer the posted SM2IssuerCert is checked against. A matching
    // issuer must leave the result unchanged from the no-issuer case.
    const std::string rightIssuer = WebSafe(pki().sm2Root.der);
    for (bool withZ : {true, false}) {
        SCOPED_TRACE(withZ ? "with Z" : "plain SM3");
        const Bytes detached = package(withZ, false);
        EXPECT_EQ(Detached("2", detached, kText), kSuccess);
        EXPECT_EQ(Detached("2", detached, kText + "."), Failure(-20086));
        EXPECT_EQ(Detached("2", detached, kText, rightIssuer), kSuccess);
        EXPECT_EQ(Attached("2", package(withZ, true), rightIssuer),
                  AttachedReply(kText, user.subject));
    }
    struct IssuerCase {
        const char* what;
        std::string issuer;
        int code;
    };
    // Codes separate a certificate of the wrong issuer (-20087), bytes that are no certificate
    // (-20035) and text that fails Base64 decoding (-20002).
    const IssuerCase issuers[] = {
        {"another SM2 certificate", WebSafe(pki().sm2UserNull.der), -20087},
        {"an RSA certificate", WebSafe(pki().rsaRoot.der), -20087},
        {"not a certificate", WebSafe(testing::Octets("no certificate")), -20035},
        {"bad Base64", "QUJDR", -20002},
    };
    // One with-Z detached package serves every issuer case, so only the issuer parameter varies
    // between them.
    const Bytes detached = package(true, false);
    for (const IssuerCase& c : issuers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Detached("2", detached, kText, c.issuer), Failure(c.code));
    }
    // The issuer is a grade-2 check only; grade 1 does not read it.
    EXPECT_EQ(Detached("1", OpenSslSign(pki().userSign, kText, "sha1", false), kText, "QUJDR"),
              kSuccess);
}

TEST_F(Pkcs7Verification, GzipFormOfLargePackagesVerifiesInBothGrades) {
    // Letters only, so the text comes back percent-encoded as it is.
    std::string text(6 * 1024 * 1024, 'a');
    // A 32-bit linear congruential sequence that wraps modulo 2^32 on unsigned overflow. It is
    // seeded with 12345, so every run signs the same 6 MiB of letters.
    uint32_t state = 12345;
    for (char& c : text) {
        state = state * 1103515245 + 12345;
        // The upper bits of the state, taken modulo 26, pick a letter from 'a' to 'z', keeping the
        // text within letters as the comment above requires.
        c = static_cast<char>('a' + (state >> 16) % 26);
    }
    const Bytes attached = OpenSslSign(pki().userSign, text, "sha256", true);
    // Checks that the package is at least 5 MiB (5 × 1024 × 1024 octets), so it really counts as
    // large.
    ASSERT_GE(attached.size(), 5242880u);
    const Bytes gzipped = Gzip(attached);
    // The gzip form must be smaller than the package. Otherwise the test would not show the
    // service expanding a compressed package.
    ASSERT_LT(gzipped.size(), attached.size());
    const Bytes detached = Gzip(OpenSslSign(pki().userSign, text, "sha256", false));
    const std::string expected = AttachedReply(text, pki().userSign.subject);
    for (const char* grade : {"1", "2"}) {
        SCOPED_TRACE(std::string("grade ") + grade);
        // Comparing with EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing
        // multi-megabyte replies.
        EXPECT_TRUE(Attached(grade, gzipped) == expected);
        EXPECT_TRUE(Attached(grade, attached) == expected);
        EXPECT_EQ(Detached(grade, detached, text), kSuccess);
    }
}

// Collects refusals from parameter checks, Base64, package decoding, chain building and grade-2
// structure checks. Each case posts one request and expects exactly one code.
TEST_F(Pkcs7Verification, FailuresAnswerTheirCodes) {
    const Bytes detached = OpenSslSign(pki().userSign, kText, "sha256", false);
    const Bytes attached = OpenSslSign(pki().userSign, kText, "sha256", true);
    const Bytes noCerts = OpenSslSign(pki().userSign.certPath, pki().userSign.keyPath, kText,
                                      "sha256", false, {"-nocerts"});
    const Bytes sha512 = OpenSslSign(pki().userSign, kText, "sha512", false);
    const std::string good = WebSafe(detached);
    const std::string garbage = WebSafe(testing::Octets("this is no package at all"));
    // A gzip member whose CRC-32 disagrees: it does not expand and is read as it stands.
    Bytes damaged = Gzip(attached);
    // The last eight octets of a gzip member are the CRC-32 followed by the input size. Flipping
    // the low bit of the first CRC octet breaks the checksum but leaves the deflate data intact.
    damaged[damaged.size() - 8] ^= 0x01;

    // Packages in the signing side's layout, each with one part out of place. The signature is
    // never reached.
    const Bytes signature(256, 0x5A);
    // Starts from a well-formed RSA layout in the signing side's form and lets one caller-supplied
    // change alter a single field. The result comes back already web-safe encoded, ready to post.
    auto rsa = [&](auto change) {
        Layout layout{kSignedData,        kData,    kSha256, kRsaEncryption, std::nullopt,
                      pki().userSign.der, signature};
        change(layout);
        return WebSafe(BuildSignedData(layout));
    };
    // Same as rsa, but starting from the SM2 content types, SM3 and the SM2 user's certificate.
    auto sm2 = [&](auto change) {
        Layout layout{kSm2SignedData, kSm2Data,          kSm3,     kSm2Sign,
                      std::nullopt,   pki().sm2User.der, signature};
        change(layout);
        return WebSafe(BuildSignedData(layout));
    };

    struct Case {
        const char* what;
        const char* path;
        Params params;
        int code;
    };
    // The grade is checked before anything else. "grade 3 of garbage" gets the grade code even
    // though "@@" is not valid Base64. A missing parameter and an empty PlainText both give
    // -20001.
    const Case cases[] = {
        {"grade 3",
         "/QMDetachedVerify",
         {{"PortGrade", "3"}, {"signedMsg", good}, {"PlainText", kText}},
         -20084},
        {"grade 0", "/QMAttachedVerify", {{"PortGrade", "0"}, {"signedMsg", good}}, -20084},
        {"grade 3 of garbage",
         "/QMAttachedVerify",
         {{"PortGrade", "3"}, {"signedMsg", "@@"}},
         -20084},
        {"no grade", "/QMAttachedVerify", {{"signedMsg", good}}, -20001},
        {"no package", "/QMAttachedVerify", {{"PortGrade", "1"}}, -20001},
        {"no text", "/QMDetachedVerify", {{"PortGrade", "2"}, {"signedMsg", good}}, -20001},
        {"empty text",
         "/QMDetachedVerify",
         {{"PortGrade", "1"}, {"signedMsg", good}, {"PlainText", ""}},
         -20001},
        {"bad Base64, grade 1",
         "/QMAttachedVerify",
         {{"PortGrade", "1"}, {"signedMsg", "QUJDR"}},
         -20002},
        {"bad Base64, grade 2",
         "/QMDetachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", "QUJDR"}, {"PlainText", kText}},
         -20002},
        {"garbage, grade 1",
         "/QMAttachedVerify",
         {{"PortGrade", "1"}, {"signedMsg", garbage}},
         -20007},
        {"garbage, grade 2",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", garbage}},
         -20037},
        {"damaged gzip member, grade 1",
         "/QMAttachedVerify",
         {{"PortGrade", "1"}, {"signedMsg", WebSafe(damaged)}},
         -20007},
        {"damaged gzip member, grade 2",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", WebSafe(damaged)}},
         -20037},
        {"attached RSA package checked as detached, grade 2",
         "/QMDetachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", WebSafe(attached)}, {"PlainText", kText}},
         -20010},
        {"no signer certificate, grade 1",
         "/QMDetachedVerify",
         {{"PortGrade", "1"}, {"signedMsg", WebSafe(noCerts)}, {"PlainText", kText}},
         -20009},
        {"no signer certificate, grade 2",
         "/QMDetachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", WebSafe(noCerts)}, {"PlainText", kText}},
         -20035},
        {"SHA-512, grade 2",
         "/QMDetachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", WebSafe(sha512)}, {"PlainText", kText}},
         -20033},
        {"outer type not SignedData",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", rsa([](Layout& l) {
                                   // Only the outer content type changes. Every other field still
                                   // matches the RSA layout.
                                   l.outerType = Arcs({1, 2, 840, 113549, 1, 7, 3});
                               })}},
         -20038},
        {"inner type not data",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", rsa([](Layout& l) {
                                   l.innerType = Arcs({1, 2, 840, 113549, 1, 7, 5});
                               })}},
         -20039},
        {"rsaEncryption with a further arc",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", rsa([](Layout& l) {
                                   // The identifier equals rsaEncryption except for one trailing
                                   // arc, so a check that compared only a prefix would let it
                                   // through.
                                   l.signatureAlgorithm = Arcs({1, 2, 840, 113549, 1, 1, 1, 5});
                               })}},
         -20040},
        {"RSA certificate field not a certificate",
         "/QMAttachedVerify",
         {{"PortGrade", "2"},
          {"signedMsg", rsa([](Layout& l) { l.certificate = testing::Hex("3003020101"); })}},
         -20035},
        {"ECDSA package",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", rsa([](Layout& l) {
                                   l.signatureAlgorithm = Arcs({1, 2, 840, 10045, 2, 1});
                               })}},
         -20088},
        {"SM2 with SHA-256",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", sm2([](Layout& l) {
                                   l.digest = Arcs({1, 2, 156, 10197, 1, 402});
                               })}},
         -20033},
        {"SM2 digest of seven arcs",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", sm2([](Layout& l) {
                                   // The digest identifier gains a seventh arc while the SM2
                                   // content types stay. This gives a different code from the
                                   // six-arc SHA-256 case above.
                                   l.digest = Arcs({1, 2, 156, 10197, 1, 401, 1});
                               })}},
         -20038},
        {"SM2 algorithm of eight arcs",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", sm2([](Layout& l) {
                                   l.signatureAlgorithm = Arcs({1, 2, 156, 10197, 1, 301, 1, 1});
                               })}},
         -20038},
        {"attached SM2 package checked as detached",
         "/QMDetachedVerify",
         {{"PortGrade", "2"},
          {"signedMsg", sm2([](Layout& l) { l.content = kText; })},
          {"PlainText", kText}},
         -20038},
        {"SM2 certificate field not a certificate",
         "/QMAttachedVerify",
         {{"PortGrade", "2"},
          {"signedMsg", sm2([](Layout& l) { l.certificate = testing::Hex("3003020101"); })}},
         -20035},
        {"SM2 signature not a pair",
         "/QMAttachedVerify",
         {{"PortGrade", "2"}, {"signedMsg", sm2([](Layout& l) { l.content = kText; })}},
         -20086},
    };
    // Each case posts its own parameters to its own page, independent of the other cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Post(c.path, c.params), Failure(c.code));
    }
}

// Refusals of the domain code keep their reason for the log beside the page's code.
TEST(SignedDataRefusal, CarriesItsCodeAndAReason) {
    const std::vector<uint8_t> notDer = testing::Octets("not a SignedData");
    struct Case {
        const char* name;
        Result<cms::VerifiedSignature> result;
        ErrorCode code;
    } cases[] = {
        {"undecodable", cms::VerifySignedDataOctets(notDer, std::nullopt, {}), err::kUndecodable},
        {"unfinished Base64", cms::VerifySignedData("YWJjZ", std::nullopt, {}), err::kBadBase64},
        {"grade 1 undecodable", cms::VerifyMessageCapi("YWJj", true, {}),
         err::kPackageUnrecognised},
    };
    for (const Case& c : cases) {
        // ASSERT stops the test at the first unexpected success, since the code and detail of a
        // successful result mean nothing here.
        ASSERT_FALSE(c.result.ok()) << c.name;
        EXPECT_EQ(c.result.code(), c.code) << c.name;
        EXPECT_FALSE(c.result.detail().empty()) << c.name;
    }
}

}  // namespace
}  // namespace quilmark

namespace quilmark {
namespace {

// Runs a command line and expects it to succeed.
void MustRun(const std::vector<std::string>& argv) {
    // A failure stops only this helper, reporting the program, its first argument and its error
    // output.
    auto result = RunProgram(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

// The position of `part` in `whole`, or npos.
size_t Find(const Bytes& whole, const Bytes& part) {
    // std::search returns the end iterator when part is absent, which is mapped to npos. An empty
    // part matches at position 0.
    auto at = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    return at == whole.end() ? std::string::npos : static_cast<size_t>(at - whole.begin());
}

// Converts a PEM certificate to DER through openssl x509 and returns the DER file's bytes.
Bytes PemToDer(const std::string& pemPath, const std::string& derPath) {
    auto result =
        RunProgram({"openssl", "x509", "-in", pemPath, "-outform", "DER", "-out", derPath});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return ReadFile(derPath);
}

// Signers that claim the names of the PKI's real signers, made by the openssl command line:
// self-signed, so no root the user trusts vouches for them.
class ForgedSigners : public Pkcs7Verification {};

// The forged signers copy the subjects of the PKI's RSA and SM2 signers but are self-signed.
// Matching names alone must never build a chain, on either page or in either grade.
TEST_F(ForgedSigners, FailWithAnIncompleteChainInBothGrades) {
    const std::string dir = work_ + "/forged";
    std::filesystem::create_directories(dir);
    const std::string rsaKey = dir + "/rsa.key", rsaCert = dir + "/rsa.pem";
    const std::string sm2Key = dir + "/sm2.key", sm2Cert = dir + "/sm2.pem";
    MustRun({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", rsaKey, "-out",
             rsaCert, "-days", "30", "-subj", "/C=CN/O=Orvex Test/OU=Users/CN=User Sign"});
    MustRun({"openssl", "genpkey", "-algorithm", "SM2", "-out", sm2Key});
    MustRun({"openssl", "req", "-x509", "-new", "-key", sm2Key, "-sm3", "-sigopt",
             "distid:1234567812345678", "-days", "30", "-subj",
             "/C=CN/O=Orvex Test/OU=SM2 Users/CN=SM2 User", "-out", sm2Cert});

    // Each grade checks the forged RSA signer on both pages, then the genuine signer of the same
    // name, so the failure comes from the chain and not from the subject.
    for (const char* grade : {"1", "2"}) {
        SCOPED_TRACE(std::string("RSA, grade ") + grade);
        EXPECT_EQ(Attached(grade, OpenSslSign(rsaCert, rsaKey, kText, "sha256", true)),
                  Failure(-20061));
        EXPECT_EQ(Detached(grade, OpenSslSign(rsaCert, rsaKey, kText, "sha1", false), kText),
                  Failure(-20061));
        // The real signer of that name passes.
        EXPECT_EQ(Attached(grade, OpenSslSign(pki().userSign, kText, "sha256", true)),
                  AttachedReply(kText, pki().userSign.subject));
    }

    const Bytes forgedDer = PemToDer(sm2Cert, dir + "/sm2.der");
    // Attached SM2 package signed with Sm2Sign using Z, over the plain text, with no signed
    // attributes.
    auto sm2Package = [&](const Bytes& certificate, const std::string& keyPath) {
        Layout layout{kSm2SignedData,
                      kSm2Data,
                      kSm3,
                      kSm2Sign,
                      kText,
                      certificate,
                      Sm2Sign(keyPath, kText, true)};
        return BuildSignedData(layout);
    };
    const Bytes forged = sm2Package(forgedDer, sm2Key);
    EXPECT_EQ(Attached("2", forged), Failure(-20061));
    // Signed attributes (content type and message digest) under the SM2 signature, as RFC 5652
    // lays them out: the genuine signer passes, a changed content or the forged signer fails.
    auto withAttributes = [&](const Bytes& certificate, const std::string& keyPath,
                              const std::string& content) {
        // The digest is always taken over kText, whatever content is passed in. That is why
        // passing kText + "." makes the message-digest attribute disagree with the content.
        uint8_t digest[32];
        unsigned digestLength = 0;
        EXPECT_EQ(EVP_Digest(kText.data(), kText.size(), digest, &digestLength, EVP_sm3(), nullptr),
                  1);
        der::BerEncoder attributes;
        EXPECT_GE(attributes.put("{O[O]}", {Arcs({1, 2, 840, 113549, 1, 9, 3}), kSm2Data}), 0);
        EXPECT_GE(attributes.put("{O[o]}", {Arcs({1, 2, 840, 113549, 1, 9, 4}),
                                            Bytes(digest, digest + digestLength)}),
                  0);
        // The length is written in one octet, which DER allows only below 128. The check two lines
        // on confirms the attributes fit.
        Bytes set = {0x31, static_cast<uint8_t>(attributes.ToVector().size())};
        const Bytes inner = attributes.ToVector();
        EXPECT_LT(inner.size(), 128u);
        set.insert(set.end(), inner.begin(), inner.end());
        // The same octets re-tagged [0] form the copy kept in the SignerInfo. The signature is
        // computed over the SET-tagged form, as the standard requires.
        Bytes element = set;
        element[0] = 0xA0;
        Layout layout{kSm2SignedData,
                      kSm2Data,
                      kSm3,
                      kSm2Sign,
                      content,
                      certificate,
                      Sm2Sign(keyPath, AsText(set), true),
                      element};
        return BuildSignedData(layout);
    };
    // Changing the content while keeping attributes signed over kText's digest gives the SM2
    // signature-check code -20086. The forged signer with correct attributes still fails on its
    // chain.
    EXPECT_EQ(Attached("2", withAttributes(pki().sm2User.der, pki().sm2User.keyPath, kText)),
              AttachedReply(kText, pki().sm2User.subject));
    EXPECT_EQ(Attached("2", withAttributes(pki().sm2User.der, pki().sm2User.keyPath, kText + ".")),
              Failure(-20086));
    EXPECT_EQ(Attached("2", withAttributes(forgedDer, sm2Key, kText)), Failure(-20061));

    // Grade 1 reads no package with the SM2 content types, forged or not.
    EXPECT_EQ(Attached("1", forged), Failure(-20021));
    // Naming the forged certificate as its own issuer proves nothing either.
    EXPECT_EQ(Attached("2", forged, WebSafe(forgedDer)), Failure(-20061));
    // The same layout with the genuine certificate and key passes. This shows the forged failures
    // above come from the chain, not from how the package is built.
    EXPECT_EQ(Attached("2", sm2Package(pki().sm2User.der, pki().sm2User.keyPath)),
              AttachedReply(kText, pki().sm2User.subject));
}

// Packages as `openssl cms -sign` makes them by default or with common options, which grade 2
// reads as grade 1 does: signed attributes, the signer not first among the certificates, an
// intermediate carried only in the package, sha256WithRSAEncryption as the signature
// algorithm, and indefinite lengths from -stream.
class StandardPackages : public Pkcs7Verification {
  protected:
    // Builds a two-level chain once per suite: an EC P-256 intermediate signed by the RSA root,
    // then an RSA user signed by that intermediate. Neither is installed in a store.
    static void SetUpTestSuite() {
        Pkcs7Verification::SetUpTestSuite();
        dir_ = work_ + "/standard";
        std::filesystem::create_directories(dir_);
        // An EC intermediate under the RSA root (shorter than the user's certificate, so the
        // sorted certificate set puts it first), installed in no store.
        const std::string ext = dir_ + "/ext.cnf";
        // Two extension sections: "ca" makes the intermediate a critical CA able to sign
        // certificates and CRLs, and "user" makes the end certificate a non-CA signing key.
        WriteFile(ext,
                  "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "[user]\nbasicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,nonRepudiation\n");
        MustRun({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-out", dir_ + "/ca.key"});
        MustRun({"openssl", "req", "-new", "-key", dir_ + "/ca.key", "-subj",
                 "/C=CN/O=Orvex Test/CN=Carried CA", "-out", dir_ + "/ca.csr"});
        // -CAcreateserial writes a serial file beside the CA certificate on first use, so repeated
        // runs need no serial file to exist beforehand.
        MustRun({"openssl", "x509", "-req", "-in", dir_ + "/ca.csr", "-CA", pki().rsaRoot.certPath,
                 "-CAkey", pki().rsaRoot.keyPath, "-CAcreateserial", "-days", "30", "-extfile", ext,
                 "-extensions", "ca", "-out", intermediate()});
        MustRun({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", userKey(),
                 "-subj", "/C=CN/O=Orvex Test/OU=Users/CN=Carried User", "-out",
                 dir_ + "/user.csr"});
        MustRun({"openssl", "x509", "-req", "-in", dir_ + "/user.csr", "-CA", intermediate(),
                 "-CAkey", dir_ + "/ca.key", "-CAcreateserial", "-days", "30", "-extfile", ext,
                 "-extensions", "user", "-out", userCert()});
    }

    static std::string intermediate() { return dir_ + "/ca.pem"; }
    static std::string userKey() { return dir_ + "/user.key"; }
    static std::string userCert() { return dir_ + "/user.pem"; }

    // `openssl cms -sign` with its default signed attributes and the given options.
    static Bytes Sign(const std::string& cert, const std::string& key, bool attached,
                      std::vector<std::string> extra = {}) {
        // Leaves out -noattr, so openssl adds its default signed attributes. It writes kText to
        // dir_/in, which OpenSslAccepts later feeds as the detached content.
        const std::string in = dir_ + "/in", out = dir_ + "/out.der";
        WriteFile(in, kText);
        std::vector<std::string> argv = {"openssl", "cms", "-sign",    "-binary", "-md", "sha256",
                                         "-signer", cert,  "-inkey",   key,       "-in", in,
                                         "-out",    out,   "-outform", "DER"};
        if (attached) argv.push_back("-nodetach");
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto result = RunProgram(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return ReadFile(out);
    }

    // What `openssl cms -verify` says of the package, trusting the RSA root and finding the
    // store's intermediate.
    static bool OpenSslAccepts(const Bytes& package, bool attached) {
        const std::string path = dir_ + "/check.der";
        WriteFile(path, AsText(package));
        std::vector<std::string> argv = {
            "openssl", "cms", "-verify", "-binary",          "-inform", "DER",
            "-in",     path,  "-CAfile", pki().rsaChainPath, "-out",    "/dev/null"};
        // For a detached package, openssl reads the content from dir_/in, which holds kText as
        // written by the most recent Sign call.
        if (!attached) argv.insert(argv.end(), {"-content", dir_ + "/in"});
        return RunProgram(argv).exitCode == 0;
    }

    static inline std::string dir_;
};

// rsaEncryption written as sha256WithRSAEncryption in the SignerInfo (the last occurrence of
// the identifier; the certificates' keys come before it).
Bytes WithSha256WithRsa(Bytes package) {
    // std::find_end finds the last occurrence, which sits in the SignerInfo after all certificate
    // keys.
    const Bytes rsa = testing::Hex("06092A864886F70D010101");
    auto at = std::find_end(package.begin(), package.end(), rsa.begin(), rsa.end());
    EXPECT_NE(at, package.end());
    // Only the final octet of the identifier changes, so its length and every enclosing length
    // stay valid.
    if (at != package.end()) *(at + rsa.size() - 1) = 0x0B;
    return package;
}

TEST_F(StandardPackages, VerifyInBothGrades) {
    struct Case {
        const char* name;
        Bytes package;
        bool attached;
        std::string subject;
    };
    const PkiCert& user = pki().userSign;
    // -certfile adds the intermediate to the package's certificate set, and the assertion below
    // checks it lands ahead of the signer.
    const Bytes carried = Sign(userCert(), userKey(), true, {"-certfile", intermediate()});
    const Bytes userDer = PemToDer(userCert(), dir_ + "/user.der");
    const Bytes caDer = PemToDer(intermediate(), dir_ + "/ca.der");
    // If the intermediate were missing, npos would be the largest value and this assertion would
    // fail.
    ASSERT_LT(Find(carried, caDer), Find(carried, userDer)) << "the signer is to come second";
    // The subject is in the comma-separated order the service reports, unlike the slash form given
    // to openssl.
    const std::string carriedSubject = "C=CN, O=Orvex Test, OU=Users, CN=Carried User";

    const Case cases[] = {
        {"signed attributes, attached", Sign(user.certPath, user.keyPath, true), true,
         user.subject},
        {"signed attributes, detached", Sign(user.certPath, user.keyPath, false), false, ""},
        {"signer second, intermediate only in the package", carried, true, carriedSubject},
        {"sha256WithRSAEncryption, no attributes",
         WithSha256WithRsa(OpenSslSign(user, kText, "sha256", true)), true, user.subject},
        {"sha256WithRSAEncryption, signed attributes",
         WithSha256WithRsa(Sign(user.certPath, user.keyPath, true)), true, user.subject},
        {"indefinite lengths from -stream", Sign(user.certPath, user.keyPath, true, {"-stream"}),
         true, user.subject},
        {"indefinite lengths, carried intermediate",
         Sign(userCert(), userKey(), true, {"-stream", "-certfile", intermediate()}), true,
         carriedSubject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // openssl must accept each package first, so a service refusal cannot be blamed on a
        // broken package.
        EXPECT_TRUE(OpenSslAccepts(c.package, c.attached));
        for (const char* grade : {"1", "2"}) {
            SCOPED_TRACE(std::string("grade ") + grade);
            if (c.attached) {
                EXPECT_EQ(Attached(grade, c.package), AttachedReply(kText, c.subject));
            } else {
                EXPECT_EQ(Detached(grade, c.package, kText), kSuccess);
                // Only detached cases can be tried with altered text. The codes per grade match
                // the no-attribute packages in the first test.
                EXPECT_EQ(Detached(grade, c.package, kText + "."),
                          Failure(std::string(grade) == "1" ? -20010 : -20032));
            }
        }
    }
}

TEST_F(StandardPackages, TamperedOrMismatchedPartsFail) {
    const PkiCert& user = pki().userSign;
    // The signing time's last digit of seconds changed: the attributes no longer match the
    // signature.
    Bytes tampered = Sign(user.certPath, user.keyPath, true);
    // The needle is the signing-time identifier followed by the headers before its time string.
    const Bytes signingTime = testing::Hex("06092A864886F70D010905310F170D");
    size_t at = Find(tampered, signingTime);
    ASSERT_NE(at, std::string::npos);
    uint8_t& digit = tampered[at + signingTime.size() + 11];
    // A '0' becomes '1' and any other digit becomes '0', so the digit always changes.
    digit = digit == '0' ? '1' : '0';
    EXPECT_FALSE(OpenSslAccepts(tampered, true));

    // The content changed while the attributes stay: the message digest no longer matches.
    Bytes otherContent = Sign(user.certPath, user.keyPath, true);
    // The first "Ann" in the attached package is changed to "Bnn". The signed attributes,
    // including the message digest, stay as signed.
    const std::string needle = "Ann";
    auto content =
        std::search(otherContent.begin(), otherContent.end(), needle.begin(), needle.end());
    ASSERT_NE(content, otherContent.end());
    *content = 'B';

    // The intermediate left out of the package: nothing builds the chain.
    const Bytes noIntermediate = Sign(userCert(), userKey(), true);

    for (const char* grade : {"1", "2"}) {
        SCOPED_TRACE(std::string("grade ") + grade);
        // Tampered attributes and altered content both count as bad signatures, with the code that
        // depends on the grade.
        const int badSignature = std::string(grade) == "1" ? -20010 : -20032;
        EXPECT_EQ(Attached(grade, tampered), Failure(badSignature));
        EXPECT_EQ(Attached(grade, otherContent), Failure(badSignature));
        EXPECT_EQ(Attached(grade, noIntermediate), Failure(-20061));
    }
    // sha256WithRSAEncryption beside a SHA-1 digest is no algorithm RSA signs with.
    EXPECT_EQ(Attached("2", WithSha256WithRsa(OpenSslSign(user, kText, "sha1", true))),
              Failure(-20040));
}

}  // namespace
}  // namespace quilmark
