// The enrolment endpoints of families 1 and 4 against the real program: every path with the
// reference enrolment library beside the program and without it, each failure rule, and a page
// that enrols a certificate and then signs with it through the certificate-store endpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "testing/case_name.h"
#include "testing/run_program.h"
#include "testing/service_process.h"
#include "tests/enroll_test_support.h"

namespace quilmark {
namespace {

using enrolltest::MissingCase;
using enrolltest::Params;
using enrolltest::Post;
using enrolltest::StartService;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ServiceProcess;

// The members of a one-object reply "[{...}]" in reply order, values as written.
std::vector<std::pair<std::string, std::string>> Members(const std::string& body) {
    // Parses only flat string members, each written as "name":"value", and stops at the first
    // member that is not shaped that way. Values are kept exactly as written, escapes included.
    // For example, [{"CertCount":"-1"}] gives one pair, CertCount and -1. In a bare array such as
    // [{"Provider":"a"},{"Provider":"b"}], the loop stops at the first '}' and only the first
    // object is read.
    std::vector<std::pair<std::string, std::string>> members;
    // Anything shorter than four characters, or not starting with "[{", gives no members; "[]" is
    // one such reply.
    if (body.size() < 4 || body.compare(0, 2, "[{") != 0) return members;
    size_t at = 2;
    while (at < body.size() && body[at] == '"') {
        size_t nameEnd = body.find("\":\"", at + 1);
        if (nameEnd == std::string::npos) break;
        size_t valueEnd = nameEnd + 3;
        while (valueEnd < body.size() && body[valueEnd] != '"') {
            // A backslash skips the character after it, so an escaped quote as in \"100\" stays
            // inside the value instead of ending it.
            valueEnd += body[valueEnd] == '\\' ? 2 : 1;
        }
        members.emplace_back(body.substr(at + 1, nameEnd - at - 1),
                             body.substr(nameEnd + 3, valueEnd - nameEnd - 3));
        at = valueEnd + 1;
        if (at < body.size() && body[at] == ',') ++at;
    }
    return members;
}

// Returns the first member with this name, or "" when there is none. A missing member and an empty
// value therefore look the same, and the walks below rely on that when they check errorCode only
// where it is present.
std::string Member(const std::string& body, const std::string& name) {
    for (const auto& [key, value] : Members(body)) {
        if (key == name) return value;
    }
    return "";
}

// The names keep reply order, and a name that appears twice is listed twice, so comparing against
// a list also checks order and count.
std::vector<std::string> MemberNames(const std::string& body) {
    std::vector<std::string> names;
    for (const auto& member : Members(body)) names.push_back(member.first);
    return names;
}

// The file's bytes go through unchanged as raw octets, so DER files made by openssl encode
// exactly.
std::string Base64OfFile(const std::string& path) {
    std::string octets = testing::ReadFileText(path);
    return certstore::Base64Encode(
        {reinterpret_cast<const uint8_t*>(octets.data()), octets.size()});
}

// Taken by value, so FromWebSafeBase64 can rewrite this copy before it is decoded. A value that
// fails to decode stops the test that called it.
void WriteBase64File(const std::string& path, std::string base64) {
    certstore::FromWebSafeBase64(base64);
    auto octets = certstore::Base64Decode(base64);
    ASSERT_TRUE(octets.ok()) << base64;
    testing::WriteFileText(path, std::string(octets.value().begin(), octets.value().end()));
}

// A certification authority of the test, made with the openssl command line in `folder`.
struct TestCa {
    std::string folder, certPath, keyPath;
    std::string subject = "CN=Enrolment Test CA";
    // The serial grows by one for each Issue, so certificates from one TestCa never share a serial
    // number.
    int nextSerial = 0x1001;

    // Makes a self-signed RSA 2048 root whose key has no passphrase (-nodes). It is marked as a CA
    // with critical basicConstraints, and its key usage allows certificate and CRL signing.
    static TestCa Make(const std::string& folder) {
        TestCa ca{folder, folder + "/ca.pem", folder + "/ca.key"};
        ProgramResult made =
            RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        ca.keyPath, "-out", ca.certPath, "-days", "30", "-subj",
                        "/CN=Enrolment Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return ca;
    }
    // Each call converts the PEM certificate to DER again, overwriting ca.der.
    std::string CertBase64() const {
        std::string der = folder + "/ca.der";
        RunProgram({"openssl", "x509", "-in", certPath, "-outform", "DER", "-out", der});
        return Base64OfFile(der);
    }
    // Issues a certificate for the Base64 PKCS #10 request with `keyUsage`; its Base64 DER, and
    // its serial number in hexadecimal in `serial`.
    std::string Issue(const std::string& p10, const std::string& keyUsage, std::string* serial,
                      std::string* pemPath = nullptr) {
        // The file names use the serial in decimal, taken before the increment. For example, the
        // first request becomes issued-4097.p10 and gets serial 0x1001.
        const std::string name = folder + "/issued-" + std::to_string(nextSerial);
        WriteBase64File(name + ".p10", p10);
        // The issued certificate carries exactly the given key usages, marked critical.
        testing::WriteFileText(name + ".ext", "keyUsage=critical," + keyUsage + "\n");
        char hex[16];
        // %X writes upper-case hexadecimal without a prefix, so `serial` gets "1001" for the first
        // certificate; QMRsaCspExportPfxCert later receives it in this form.
        std::snprintf(hex, sizeof hex, "%X", nextSerial++);
        ProgramResult issued =
            RunProgram({"openssl", "x509", "-req", "-inform", "DER", "-in", name + ".p10", "-CA",
                        certPath, "-CAkey", keyPath, "-set_serial", std::string("0x") + hex,
                        "-days", "30", "-extfile", name + ".ext", "-out", name + ".pem"});
        EXPECT_EQ(issued.exitCode, 0) << issued.err;
        RunProgram(
            {"openssl", "x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
        // The two outputs are written only when the caller passes somewhere to put them.
        if (serial) *serial = hex;
        if (pemPath) *pemPath = name + ".pem";
        return Base64OfFile(name + ".der");
    }
    // A certificates-only PKCS #7 of the PEM certificate and this CA, in Base64.
    std::string Pkcs7Of(const std::string& pemPath) const {
        // -nocrl builds a certificates-only bundle holding the issued certificate followed by the
        // CA certificate.
        std::string out = pemPath + ".p7b";
        RunProgram({"openssl", "crl2pkcs7", "-nocrl", "-certfile", pemPath, "-certfile", certPath,
                    "-outform", "DER", "-out", out});
        return Base64OfFile(out);
    }
};

// ---- With the reference library ----

// One service with the library for the suite. Its setup enrols as a page would: a container
// with a signing key and one with both keys, their certificates issued by the test CA, which
// is made a trusted root through the family's own endpoint.
class EnrollWithLibrary : public ::testing::Test {
  protected:
    // When StartService gives no service, the setup ends at once and SetUp skips every test. The
    // CA is imported as a trusted root first, so the certificates it issues can be imported after
    // it. The signing certificate goes into its container here. The encryption certificate is only
    // issued here; EncryptionPathsImportExportAndDecrypt imports it.
    static void SetUpTestSuite() {
        service_ = StartService(true);
        if (service_ == nullptr) return;
        ca_ = std::make_unique<TestCa>(TestCa::Make(service_->directory()));
        caCert_ = ca_->CertBase64();
        ASSERT_EQ(Post(*service_, "/QMRsaCspImportX509CertToStore",
                       {{"X509Cert", caCert_}, {"bRoot", "true"}}),
                  R"([{"errorCode":"0"}])");

        // The reply carries the new container's name under "Container" and its Base64 request
        // under "P10".
        std::string made = GenContainerP10("CN=Walk Signer,O=Orvex Test", true);
        container_ = Member(made, "Container");
        std::string pem;
        // `pem` receives the path of the issued PEM file, which Pkcs7Of needs for the bundle.
        signCert_ =
            ca_->Issue(Member(made, "P10"), "digitalSignature,nonRepudiation", &signSerial_, &pem);
        signP7_ = ca_->Pkcs7Of(pem);
        ASSERT_EQ(Post(*service_, "/QMRsaCspImportSignX509Cert",
                       {{"Container", container_}, {"X509Cert", signCert_}}),
                  R"([{"errorCode":"0"}])");

        // An exchange key in the same container, for the encryption certificate.
        std::string encP10 = Member(Post(*service_, "/QMRsaCspGenP10",
                                         {{"Container", container_},
                                          {"bSign", "false"},
                                          {"KeySize", "1024"},
                                          {"DN", "CN=Walk Encipherer,O=Orvex Test"},
                                          {"DigestOID", ""},
                                          {"PubKeyAlgOID", ""},
                                          {"SignAlgOID", ""},
                                          {"bExport", "true"},
                                          {"bProtect", "false"}}),
                                    "Data");
        // Reuses `pem`, which now names the encryption certificate's file.
        encCert_ = ca_->Issue(encP10, "keyEncipherment,dataEncipherment", &encSerial_, &pem);
        encP7_ = ca_->Pkcs7Of(pem);
    }
    static void TearDownTestSuite() {
        ca_.reset();
        service_.reset();
    }
    // Every test skips itself when the suite's service did not start.
    void SetUp() override {
        if (service_ == nullptr) GTEST_SKIP() << "no service";
    }

    // Asks for a new container with a 1024-bit key pair and its PKCS #10 request over SHA-256,
    // with the key exportable and not protected. The whole reply is returned, and callers pick
    // members out of it.
    static std::string GenContainerP10(const std::string& dn, bool sign) {
        return Post(*service_, "/QMRsaCspGenContainerP10",
                    {{"bSign", sign ? "true" : "false"},
                     {"KeySize", "1024"},
                     {"DN", dn},
                     {"DigestOID", "2.16.840.1.101.3.4.2.1"},
                     {"PubKeyAlgOID", ""},
                     {"SignAlgOID", ""},
                     {"bExport", "true"},
                     {"bProtect", "false"}});
    }
    static std::string Call(const std::string& path, const Params& params) {
        return Post(*service_, path, params);
    }

    // These members are shared by every test of the suite, as are the single service's stores and
    // containers. A test therefore sees whatever an earlier test imported, deleted or made
    // current.
    static inline std::unique_ptr<ServiceProcess> service_;
    static inline std::unique_ptr<TestCa> ca_;
    static inline std::string caCert_, container_, signCert_, signSerial_, signP7_, encCert_,
        encSerial_, encP7_;
};

// One step of a page's walk through the family: the request ("{name}" in a value stands for a
// value of the suite or one captured by an earlier step), the members its reply must have, in
// reply order, and the member whose value later steps use under `capture`.
struct WalkStep {
    const char* path;
    Params params;
    std::vector<std::string> members;
    // `capture` names the reply member to keep, and `captureAs` the key it is stored under in the
    // walk's values. Both stay null for steps that keep nothing.
    const char* capture = nullptr;
    const char* captureAs = nullptr;
};

// The order in which QMGetRsaCspCertInfo lists its members, which happens to be alphabetical.
const std::vector<std::string> kCertInfoMembers = {"CertPurpose", "CertSN",    "Container",
                                                   "DN",          "EndDate",   "Issuer",
                                                   "Provider",    "StartDate", "errorCode"};

// Every path of family 1 in an order in which a page would use them, each answering "0" (or,
// where the family answers without a code, its value).
TEST_F(EnrollWithLibrary, EveryRsaPathAnswersWithItsMembers) {
    // The keys are the names that "{name}" placeholders refer to. Steps add further keys as they
    // capture values.
    std::map<std::string, std::string> values = {
        {"container", container_}, {"signCert", signCert_},  {"signP7", signP7_},
        {"encCert", encCert_},     {"encP7", encP7_},        {"caCert", caCert_},
        {"issuer", ca_->subject},  {"encSerial", encSerial_}};
    const std::vector<std::string> kError = {"errorCode"};
    const std::vector<std::string> kData = {"Data", "errorCode"};
    // The order matters. GenContainer captures "made" for DelContainer, GenContainerP10 captures
    // "extra" for GenP10, and SignData captures "signature" for VerifySignData.
    const std::vector<WalkStep> walk = {
        {"/QMGetRsaCspCountOfCert", {}, {"CertCount"}},
        {"/QMGetRsaCspCertInfo", {{"CertIndex", "0"}}, kCertInfoMembers},
        {"/QMAdvRsaCspGenContainerP10",
         {{"IKeySize", "1024"}, {"DN", "CN=Walk Double,O=Orvex Test"}, {"bDoubleCert", "true"}},
         {"EncKeyPair", "P10Value", "errorCode"}},
        {"/QMRsaCspGenEncKeyPair", {}, kData},
        {"/QMRsaCspDelEncKeyPair", {}, kError},
        {"/QMRsaCspGenContainer", {}, {"Container", "errorCode"}, "Container", "made"},
        {"/QMRsaCspDelContainer", {{"Container", "{made}"}, {"CspNamedel", ""}}, kError},
        {"/QMRsaCspCreateContainer", {{"Container", "walk-created"}}, kError},
        {"/QMRsaCspDeleteContainer", {{"Container", "walk-created"}}, kError},
        {"/QMRsaCspGenContainerP10",
         {{"bSign", "true"},
          {"KeySize", "1024"},
          {"DN", "CN=Walk Extra"},
          {"DigestOID", ""},
          {"PubKeyAlgOID", "1.2.840.113549.1.1.1"},
          {"SignAlgOID", "1.2.840.113549.1.1.11"},
          {"bExport", "false"},
          {"bProtect", "true"}},
         {"Container", "P10", "errorCode"},
         "Container",
         "extra"},
        {"/QMRsaCspGenP10",
         {{"Container", "{extra}"},
          {"bSign", "false"},
          {"KeySize", "1024"},
          {"DN", "CN=Walk Encipherer,O=Orvex Test"},
          {"DigestOID", ""},
          {"PubKeyAlgOID", ""},
          {"SignAlgOID", ""},
          {"bExport", "true"},
          {"bProtect", "false"}},
         kData,
         "Data",
         "freshP10"},
        {"/QMRsaCspImportX509CertToStore", {{"X509Cert", "{caCert}"}, {"bRoot", "false"}}, kError},
        {"/QMRsaCspImportSignX509Cert",
         {{"Container", "{container}"}, {"X509Cert", "{signCert}"}},
         kError},
        {"/QMRsaCspImportSignP7Cert",
         {{"Container", "{container}"}, {"P7Cert", "{signP7}"}},
         kError},
        {"/QMRsaCspExportSignX509Cert", {{"Container", "{container}"}}, kData},
        {"/QMRsaCspExportContainerPfxCert",
         {{"Container", "{container}"},
          {"bSignCert", "true"},
          {"Password", "walk pass"},
          {"bSaveAs", "false"}},
         kData},
        {"/QMRsaCspSignData",
         {{"Container", "{container}"}, {"PlantText", "walk text"}, {"DigestOID", ""}},
         kData,
         "Data",
         "signature"},
        {"/QMRsaCspVerifySignData",
         {{"Container", "{container}"},
          {"PlantText", "walk text"},
          {"DigestOID", ""},
          {"SignedData", "{signature}"}},
         kError},
    };
    for (const WalkStep& step : walk) {
        SCOPED_TRACE(step.path);
        Params params = step.params;
        for (auto& [name, value] : params) {
            // A value is replaced only when it is longer than two characters and wholly enclosed
            // in braces, so "{}" stays as it is. An unknown name makes values.at throw.
            if (value.size() > 2 && value.front() == '{' && value.back() == '}') {
                value = values.at(value.substr(1, value.size() - 2));
            }
        }
        std::string body = Call(step.path, params);
        // Compares names and their order against the step; the first 300 characters of the reply
        // are enough to diagnose a mismatch.
        EXPECT_EQ(MemberNames(body), step.members) << body.substr(0, 300);
        // Replies without a code, such as CertCount, skip the check.
        if (!Member(body, "errorCode").empty()) {
            EXPECT_EQ(Member(body, "errorCode"), "0") << body;
        }
        if (step.capture) {
            values[step.captureAs] = Member(body, step.capture);
            // A captured value must be non-empty, or the later steps that use it would send an
            // empty parameter.
            EXPECT_FALSE(values[step.captureAs].empty()) << body;
        }
    }
}

TEST_F(EnrollWithLibrary, EncryptionPathsImportExportAndDecrypt) {
    const std::vector<WalkStep> walk = {
        {"/QMRsaCspImportEncX509Cert",
         {{"Container", container_},
          {"X509Cert", encCert_},
          {"EncPrikey", ""},
          {"UKEK", ""},
          {"bExport", "true"},
          {"bProtect", "false"}},
         {"errorCode"}},
        {"/QMRsaCspImportEncP7Cert",
         {{"Container", container_},
          {"P7Cert", encP7_},
          {"EncPrikey", ""},
          {"UKEK", ""},
          {"bExport", "true"},
          {"bProtect", "false"}},
         {"errorCode"}},
        // The combined imports go to the library's current container, the one named last.
        {"/QMRsaCspImportSignEncP7Cert",
         {{"SignCert_Base64", signP7_},
          {"EncCert_Base64", encP7_},
          {"EncPrikey_Base64", ""},
          {"UKEK_Base64", ""}},
         {"errorCode"}},
        {"/QMRsaCspImportSignEncX509Cert",
         {{"SignCert_Base64", signCert_},
          {"EncCert_Base64", encCert_},
          {"EncPrikey_Base64", ""},
          {"UKEK_Base64", ""}},
         {"errorCode"}},
        {"/QMRsaCspImportSignEncX509Cert",
         {{"SignCert_Base64", signCert_},
          {"EncCert_Base64", ""},
          {"EncPrikey_Base64", ""},
          {"UKEK_Base64", ""}},
         {"errorCode"}},
        {"/QMRsaCspExportEncX509Cert", {{"Container", container_}}, {"Data", "errorCode"}},
        {"/QMRsaCspExportPfxCert",
         {{"Issuer", "CN=Enrolment Test CA"},
          {"Serial", encSerial_},
          {"Password", "pfx pass"},
          {"bSaveAs", "false"}},
         {"Data", "errorCode"}},
    };
    // Unlike the first walk, every step here must carry errorCode "0", since each expected member
    // list includes it.
    for (const WalkStep& step : walk) {
        SCOPED_TRACE(step.path);
        std::string body = Call(step.path, step.params);
        EXPECT_EQ(MemberNames(body), step.members) << body.substr(0, 300);
        EXPECT_EQ(Member(body, "errorCode"), "0") << body.substr(0, 300);
    }
    // The export returns exactly the Base64 DER that the test CA issued.
    EXPECT_EQ(Member(Call("/QMRsaCspExportEncX509Cert", {{"Container", container_}}), "Data"),
              encCert_);

    // A text with a quote and a non-ASCII character comes back as it went in.
    const std::string plain = "pay \"100\" \xE4\xB8\xAD";
    // The plain text holds a quote and the UTF-8 bytes of one Chinese character. The reply below
    // escapes the quote as \" and passes the UTF-8 bytes through unescaped.
    std::string cipher = Member(
        Call("/QMRsaCspEncryptData", {{"Container", container_}, {"PlantText", plain}}), "Data");
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(Call("/QMRsaCspDecryptData", {{"Container", container_}, {"EncryptText", cipher}}),
              R"([{"Data":"pay \"100\" )"
              "\xE4\xB8\xAD"
              R"(","errorCode":"0"}])");

    // Removing the encryption certificate from the stores takes it from the container too.
    EXPECT_EQ(Call("/QMRsaCspDelX509CertInStore",
                   {{"Issuer", "CN=Enrolment Test CA"}, {"Serial", encSerial_}}),
              R"([{"errorCode":"0"}])");
    // After the deletion the export answers with empty Data. Later tests of the suite find no
    // encryption certificate in this container.
    EXPECT_EQ(Member(Call("/QMRsaCspExportEncX509Cert", {{"Container", container_}}), "Data"), "");
}

TEST_F(EnrollWithLibrary, ProviderListIsABareArrayOfUnencodedNames) {
    // The provider list has no errorCode. It is a bare array of one object per provider, with
    // names unencoded and objects joined by "}," without a space.
    std::string body = Call("/QMGetRsaCspListProvider", {});
    EXPECT_EQ(body.find("errorCode"), std::string::npos);
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(body.rfind("[{\"Provider\":\"", 0), 0u) << body;
    EXPECT_NE(body.find("{\"Provider\":\"Microsoft Base Cryptographic Provider v1.0\"},"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.substr(body.size() - 2), "}]");
    EXPECT_EQ(body.find("%20"), std::string::npos);
    EXPECT_EQ(body.find("}, {"), std::string::npos);
}

// The reply's Container, Issuer and DN are percent-encoded twice. A space becomes %20 and then
// %2520, so "Walk Signer" is found as Walk%2520Signer.
TEST_F(EnrollWithLibrary, CertificateInfoIsConvertedAndEncodedTwice) {
    std::string count = Member(Call("/QMGetRsaCspCountOfCert", {}), "CertCount");
    ASSERT_GE(std::stoi(count), 1);
    bool found = false;
    // Walks the store's positions until it finds the signature certificate of the suite's
    // container. std::stoi throws if CertCount is not a number.
    for (int i = 0; i < std::stoi(count) && !found; ++i) {
        std::string body = Call("/QMGetRsaCspCertInfo", {{"CertIndex", std::to_string(i)}});
        if (Member(body, "Container") != PercentEncodeTwice(container_)) continue;
        if (Member(body, "CertPurpose") != "Signature") continue;
        found = true;
        EXPECT_EQ(Member(body, "Issuer"), PercentEncodeTwice("CN=Enrolment Test CA"));
        EXPECT_NE(Member(body, "DN").find("Walk%2520Signer"), std::string::npos) << body;
        EXPECT_EQ(Member(body, "errorCode"), "0");
    }
    EXPECT_TRUE(found);
    // "abc" reads as 0, which is a valid position.
    EXPECT_EQ(Member(Call("/QMGetRsaCspCertInfo", {{"CertIndex", "abc"}}), "errorCode"), "0");
}

// The failure rules of family 1.
TEST_F(EnrollWithLibrary, NumberedRuleGivesRangeCodeOrLibraryText) {
    // Positions outside the list, whether too large or negative, give the range code -20084.
    EXPECT_EQ(Call("/QMGetRsaCspCertInfo", {{"CertIndex", "100000"}}),
              R"([{"errorCode":"-20084"}])");
    EXPECT_EQ(Call("/QMGetRsaCspCertInfo", {{"CertIndex", "-1"}}), R"([{"errorCode":"-20084"}])");
    // Only exactly "true" or "false" are accepted as flags. "True", "yes" and an empty value all
    // give -20084.
    for (const char* flag : {"yes", "True", ""}) {
        EXPECT_EQ(Call("/QMAdvRsaCspGenContainerP10",
                       {{"IKeySize", "1024"}, {"DN", "CN=x"}, {"bDoubleCert", flag}}),
                  R"([{"errorCode":"-20084"}])")
            << flag;
    }
    // An unsupported key size reaches the library, and its text becomes the code.
    EXPECT_EQ(Call("/QMAdvRsaCspGenContainerP10",
                   {{"IKeySize", "5"}, {"DN", "CN=x"}, {"bDoubleCert", "false"}}),
              R"([{"errorCode":"unsupported key size 5"}])");
    // With bDoubleCert "false", EncKeyPair is still in the reply but empty.
    std::string single = Call("/QMAdvRsaCspGenContainerP10",
                              {{"IKeySize", "1024"}, {"DN", "CN=x"}, {"bDoubleCert", "false"}});
    EXPECT_EQ(MemberNames(single),
              (std::vector<std::string>{"EncKeyPair", "P10Value", "errorCode"}));
    EXPECT_EQ(Member(single, "EncKeyPair"), "");
}

TEST_F(EnrollWithLibrary, LibraryTextRuleGivesTheLibrarysTextOrMinusOne) {
    // A value the library cannot read as a certificate yields the library's own text as the code.
    EXPECT_EQ(Call("/QMRsaCspImportSignX509Cert",
                   {{"Container", container_}, {"X509Cert", "bm90IGEgY2VydGlmaWNhdGU="}}),
              R"([{"errorCode":"the certificate cannot be decoded"}])");
    // A certificate sent as SignedData, over another text, fails verification with the library's
    // text.
    EXPECT_EQ(Call("/QMRsaCspVerifySignData", {{"Container", container_},
                                               {"PlantText", "other text"},
                                               {"DigestOID", ""},
                                               {"SignedData", signCert_}}),
              R"([{"errorCode":"the signature does not verify"}])");
    // A flag other than "true" or "false" ends before the library is called, with the text of
    // the library's last failure: none in this request.
    for (const char* flag : {"TRUE", "1", ""}) {
        EXPECT_EQ(Call("/QMRsaCspGenContainerP10", {{"bSign", "true"},
                                                    {"KeySize", "1024"},
                                                    {"DN", "CN=x"},
                                                    {"bExport", flag},
                                                    {"bProtect", "false"}}),
                  R"([{"errorCode":"-1"}])")
            << flag;
    }
    // An empty plain text gives -1.
    EXPECT_EQ(Call("/QMRsaCspEncryptData", {{"Container", container_}, {"PlantText", ""}}),
              R"([{"errorCode":"-1"}])");
}

// "CspName" goes to the library before the endpoint runs: a provider it refuses leaves its text
// as the last failure, which a flag failure then reports.
TEST_F(EnrollWithLibrary, ProviderIsSelectedBeforeTheEndpoint) {
    // bExport "TRUE" fails the flag rule, and the refused provider's text is what that failure
    // reports.
    EXPECT_EQ(Call("/QMRsaCspGenContainerP10", {{"CspName", "No Such Provider"},
                                                {"bSign", "true"},
                                                {"bExport", "TRUE"},
                                                {"bProtect", "false"}}),
              R"([{"errorCode":"unknown RSA provider No Such Provider"}])");
    // The same refused provider does not affect this endpoint, which answers normally.
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePair",
                   {{"CspName", "No Such Provider"}, {"DN", "CN=a"}, {"Index", "0"}}),
              R"([{"Key":"CN","Value":"a","errorCode":"0"}])");
}

// The reply hides the library's text behind -1, but the text still appears in the service log.
TEST_F(EnrollWithLibrary, FixedRuleHidesTheTextButLogsIt) {
    EXPECT_EQ(Call("/QMRsaCspImportSignEncX509Cert", {{"SignCert_Base64", "bm90IGEgY2VydA=="}}),
              R"([{"errorCode":"-1"}])");
    EXPECT_NE(service_->LogText().find("the certificate cannot be decoded"), std::string::npos);
    // The signing certificate goes into the current container (the one used last); the
    // encryption part fails and the reply says so.
    Call("/QMRsaCspSignData", {{"Container", container_}, {"PlantText", "x"}, {"DigestOID", ""}});
    // The signing part goes into that current container. The encryption part is not a valid
    // bundle, so the reply is -1.
    EXPECT_EQ(Call("/QMRsaCspImportSignEncP7Cert",
                   {{"SignCert_Base64", signP7_}, {"EncCert_Base64", "bm90IGEgcDc="}}),
              R"([{"errorCode":"-1"}])");
}

// The enrolment of a page, end to end: a key and its request from the service, a certificate
// from the CA, its import, and then a signature over the certificate-store endpoints that the
// openssl command line accepts with the CA as its root.
TEST_F(EnrollWithLibrary, EnrolledCertificateSignsThroughTheStoreEndpoints) {
    // Uses a fresh container so the suite's own certificates stay untouched.
    std::string made = GenContainerP10("CN=Enrolled Signer,O=Orvex Test", true);
    ASSERT_EQ(Member(made, "errorCode"), "0") << made;
    std::string pem;
    std::string serial;
    std::string cert =
        ca_->Issue(Member(made, "P10"), "digitalSignature,nonRepudiation", &serial, &pem);
    ASSERT_EQ(Call("/QMRsaCspImportSignX509Cert",
                   {{"Container", Member(made, "Container")}, {"X509Cert", cert}}),
              R"([{"errorCode":"0"}])");

    std::string list = Call("/QMGetCertsListInfo", {{"CertStore", "MY"}});
    size_t at = list.find(PercentEncodeTwice("Enrolled Signer"));
    ASSERT_NE(at, std::string::npos) << list.substr(0, 400);
    // Counts the '{' before the match and subtracts one, assuming each certificate is a flat
    // object. For example, a name found in the third object has three '{' before it, giving index
    // 2.
    const std::string index =
        std::to_string(std::count(list.begin(), list.begin() + static_cast<long>(at), '{') - 1);

    const std::string text = "transfer 25.00 to 6222 \xE4\xB8\xAD";
    // PortGrade 1 with the SHA-256 OID. CertIndex is the position just found in the MY list.
    std::string signedReply =
        Call("/QMDetachedSign", {{"PortGrade", "1"},
                                 {"PlainText", text},
                                 {"CertIndex", index},
                                 {"DigestArithmetic", "2.16.840.1.101.3.4.2.1"}});
    ASSERT_EQ(Member(signedReply, "errorCode"), "0") << signedReply.substr(0, 300);
    const std::string dir = service_->directory();
    // signedData is Base64, possibly web-safe, and is decoded into a DER CMS file.
    WriteBase64File(dir + "/enrolled.p7s", Member(signedReply, "signedData"));
    testing::WriteFileText(dir + "/enrolled.txt", text);
    // -binary keeps the text's bytes exactly as signed. -purpose any stops openssl from rejecting
    // the signature-only key usage for a mail purpose, so only the chain to the test CA is judged.
    ProgramResult verified =
        RunProgram({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir + "/enrolled.p7s",
                    "-binary", "-content", dir + "/enrolled.txt", "-CAfile", ca_->certPath,
                    "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    // -noverify skips the chain and -signer writes out the signer's certificate. Comparing that
    // with the issued PEM shows the enrolled certificate made the signature.
    ProgramResult signer =
        RunProgram({"openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in",
                    dir + "/enrolled.p7s", "-binary", "-content", dir + "/enrolled.txt", "-signer",
                    dir + "/signer.pem", "-out", "/dev/null"});
    ASSERT_EQ(signer.exitCode, 0) << signer.err;
    EXPECT_EQ(testing::ReadFileText(dir + "/signer.pem"), testing::ReadFileText(pem));
}

// Family 4 with the library: every path and its failure rules.
TEST_F(EnrollWithLibrary, EveryUtilityPathAnswersWithItsMembers) {
    // The reference library reports its version and "MY" as the store of both families.
    EXPECT_EQ(Call("/QMGetEVersion", {}),
              R"([{"Version":"Merovant reference enrolment library 1.0.0"}])");
    EXPECT_EQ(Call("/QMGetRsaCertStore", {}), R"([{"CertStore":"MY"}])");
    EXPECT_EQ(Call("/QMGetSm2CFCACertStore", {}), R"([{"CertStore":"MY"}])");
    // "CN=a b,O=c" has two pairs. The value is encoded twice, so "a b" becomes a%2520b.
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePairNumber", {{"DN", "CN=a b,O=c"}}),
              R"([{"Count":"2"}])");
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePair", {{"DN", "CN=a b,O=c"}, {"Index", "0"}}),
              R"([{"Key":"CN","Value":"a%2520b","errorCode":"0"}])");
    // An index that is not a number reads as 0.
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePair", {{"DN", "CN=a b,O=c"}, {"Index", "x"}}),
              R"([{"Key":"CN","Value":"a%2520b","errorCode":"0"}])");
    // The first time is earlier than the second, which gives -1.
    EXPECT_EQ(Call("/QMCompareCertTime",
                   {{"CT1", "2020-01-01 00:00:00"}, {"CT2", "2021-01-01 00:00:00"}}),
              R"([{"RetResult":"-1"}])");
    // Needs a real request, so a fresh container's P10 is generated for it.
    std::string code =
        Call("/QMGenSecureAuthCode", {{"RefNo", "42"},
                                      {"AuthCode", "secret"},
                                      {"P10", Member(GenContainerP10("CN=Auth", true), "P10")}});
    EXPECT_EQ(MemberNames(code), (std::vector<std::string>{"Data", "errorCode"})) << code;
    EXPECT_FALSE(Member(code, "Data").empty());
    // Unlike QMGetRsaCspCertInfo, this reply has no Container or Provider member.
    std::string info = Call("/QMGetX509CertInfo", {{"X509Cert", signCert_}});
    EXPECT_EQ(MemberNames(info), (std::vector<std::string>{"CertPurpose", "CertSN", "DN", "EndDate",
                                                           "Issuer", "StartDate", "errorCode"}))
        << info;
    EXPECT_EQ(Member(info, "Issuer"), PercentEncodeTwice("CN=Enrolment Test CA"));
    // The bundle holds the signing certificate and the CA, and the reply's Data is exactly the
    // signing certificate.
    EXPECT_EQ(Call("/QMGetX509FromP7Cert", {{"P7Cert", signP7_}}),
              R"([{"Data":")" + signCert_ + R"(","errorCode":"0"}])");
}

TEST_F(EnrollWithLibrary, UtilityFailureRules) {
    // Library text, which here holds quotes: the reply stays JSON.
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePair", {{"DN", "abc"}, {"Index", "0"}}),
              R"([{"errorCode":"\"abc\" is not a key=value pair"}])");
    // A DN with one pair has nothing at index 1.
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePair", {{"DN", "CN=a"}, {"Index", "1"}}),
              R"([{"errorCode":"no pair at index 1"}])");
    // Numbered: an empty certificate reaches the library, whose text answers.
    EXPECT_EQ(Call("/QMGetX509CertInfo", {{"X509Cert", ""}}),
              R"([{"errorCode":"the certificate is not Base64"}])");
    // None: the failure number is the answer.
    EXPECT_EQ(Call("/QMCompareCertTime", {}), R"([{"RetResult":"-2"}])");
    // A count the library did not write is 0.
    EXPECT_EQ(Call("/QMGetDistinctNameKeyValuePairNumber", {{"DN", ""}}), R"([{"Count":"0"}])");
    // Text results are not tested.
    EXPECT_EQ(Call("/QMGetX509FromP7Cert", {{"P7Cert", "x"}}), R"([{"Data":"","errorCode":"0"}])");
}

// ---- With an ANSI code page other than UTF-8 ----

// A service whose ANSI code page is GBK: names and texts from the page reach the library
// converted there and back, and what the library returns reaches the page in UTF-8 again.
TEST(EnrollWithGbkCodePage, ContainerNamesAndTextsTravelThroughTheCodePage) {
    // The old value is saved and restored right after the start, so only this service gets GBK and
    // later services start with the caller's setting.
    std::optional<std::string> old;
    if (const char* value = std::getenv("QUILMARK_ANSI_CHARSET")) old = value;
    setenv("QUILMARK_ANSI_CHARSET", "GBK", 1);
    std::unique_ptr<ServiceProcess> service = StartService(true);
    if (old) {
        setenv("QUILMARK_ANSI_CHARSET", old->c_str(), 1);
    } else {
        unsetenv("QUILMARK_ANSI_CHARSET");
    }
    ASSERT_NE(service, nullptr);
    const std::string container = "\xE5\xAE\xB9\xE5\x99\xA8";  // two Chinese characters
    ASSERT_EQ(Post(*service, "/QMRsaCspCreateContainer", {{"Container", container}}),
              R"([{"errorCode":"0"}])");
    // The DN holds two Chinese characters, which must also pass through the GBK conversion.
    std::string p10 = Post(*service, "/QMRsaCspGenP10",
                           {{"Container", container},
                            {"bSign", "false"},
                            {"KeySize", "1024"},
                            {"DN", "CN=\xE4\xB8\xAD\xE6\x96\x87"},
                            {"bExport", "true"},
                            {"bProtect", "false"}});
    ASSERT_EQ(Member(p10, "errorCode"), "0") << p10;
    ASSERT_FALSE(Member(p10, "Data").empty()) << p10;

    const std::string plain = "\xE4\xB8\xAD\xE6\x96\x87 text";
    std::string cipher = Member(
        Post(*service, "/QMRsaCspEncryptData", {{"Container", container}, {"PlantText", plain}}),
        "Data");
    ASSERT_FALSE(cipher.empty());
    // The decrypted text comes back byte for byte in UTF-8.
    EXPECT_EQ(
        Post(*service, "/QMRsaCspDecryptData", {{"Container", container}, {"EncryptText", cipher}}),
        R"([{"Data":")" + plain + R"(","errorCode":"0"}])");
}

// ---- Without the library ----

const MissingCase kMissingCases[] = {
    {"ListProvider", "/QMGetRsaCspListProvider", {}, "[]"},
    {"CountOfCert", "/QMGetRsaCspCountOfCert", {}, R"([{"CertCount":"-1"}])"},
    {"CertInfo", "/QMGetRsaCspCertInfo", {{"CertIndex", "0"}}, R"([{"errorCode":"-20084"}])"},
    {"AdvGenContainerP10",
     "/QMAdvRsaCspGenContainerP10",
     {{"IKeySize", "1024"}, {"DN", "CN=x"}, {"bDoubleCert", "true"}},
     R"([{"errorCode":"-1"}])"},
    {"ImportSignEncP7Cert", "/QMRsaCspImportSignEncP7Cert", {}, R"([{"errorCode":"-1"}])"},
    {"ImportSignEncX509Cert", "/QMRsaCspImportSignEncX509Cert", {}, R"([{"errorCode":"-1"}])"},
    {"DelContainer", "/QMRsaCspDelContainer", {{"Container", "c"}}, R"([{"errorCode":"-1"}])"},
    {"CreateContainer",
     "/QMRsaCspCreateContainer",
     {{"Container", "c"}},
     R"([{"errorCode":"-1"}])"},
    {"DeleteContainer",
     "/QMRsaCspDeleteContainer",
     {{"Container", "c"}},
     R"([{"errorCode":"-1"}])"},
    {"GenContainer", "/QMRsaCspGenContainer", {}, R"([{"Container":"","errorCode":"0"}])"},
    {"GenContainerP10",
     "/QMRsaCspGenContainerP10",
     {{"bSign", "true"}, {"bExport", "true"}, {"bProtect", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"GenP10",
     "/QMRsaCspGenP10",
     {{"bSign", "true"}, {"bExport", "true"}, {"bProtect", "false"}},
     R"([{"Data":"","errorCode":"0"}])"},
    {"GenEncKeyPair", "/QMRsaCspGenEncKeyPair", {}, R"([{"Data":"","errorCode":"0"}])"},
    {"DelEncKeyPair", "/QMRsaCspDelEncKeyPair", {}, R"([{"errorCode":"-1"}])"},
    {"ImportX509CertToStore",
     "/QMRsaCspImportX509CertToStore",
     {{"bRoot", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"DelX509CertInStore", "/QMRsaCspDelX509CertInStore", {}, R"([{"errorCode":"-1"}])"},
    {"ImportSignX509Cert", "/QMRsaCspImportSignX509Cert", {}, R"([{"errorCode":"-1"}])"},
    {"ImportEncX509Cert",
     "/QMRsaCspImportEncX509Cert",
     {{"bExport", "true"}, {"bProtect", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"ImportSignP7Cert", "/QMRsaCspImportSignP7Cert", {}, R"([{"errorCode":"-1"}])"},
    {"ImportEncP7Cert",
     "/QMRsaCspImportEncP7Cert",
     {{"bExport", "true"}, {"bProtect", "false"}},
     R"([{"errorCode":"-1"}])"},
    {"ExportSignX509Cert", "/QMRsaCspExportSignX509Cert", {}, R"([{"Data":"","errorCode":"0"}])"},
    {"ExportEncX509Cert", "/QMRsaCspExportEncX509Cert", {}, R"([{"Data":"","errorCode":"0"}])"},
    {"ExportPfxCert",
     "/QMRsaCspExportPfxCert",
     {{"bSaveAs", "false"}},
     R"([{"Data":"","errorCode":"0"}])"},
    {"ExportContainerPfxCert",
     "/QMRsaCspExportContainerPfxCert",
     {{"bSignCert", "true"}, {"bSaveAs", "false"}},
     R"([{"Data":"","errorCode":"0"}])"},
    {"SignData", "/QMRsaCspSignData", {{"PlantText", "x"}}, R"([{"Data":"","errorCode":"0"}])"},
    {"VerifySignData", "/QMRsaCspVerifySignData", {}, R"([{"errorCode":"-1"}])"},
    {"EncryptData",
     "/QMRsaCspEncryptData",
     {{"PlantText", "x"}},
     R"([{"Data":"","errorCode":"0"}])"},
    {"DecryptData", "/QMRsaCspDecryptData", {}, R"([{"Data":"","errorCode":"0"}])"},
    {"EVersion", "/QMGetEVersion", {}, R"([{"Version":""}])"},
    {"RsaCertStore", "/QMGetRsaCertStore", {}, R"([{"CertStore":""}])"},
    {"Sm2CFCACertStore", "/QMGetSm2CFCACertStore", {}, R"([{"CertStore":""}])"},
    {"DistinctNameKeyValuePairNumber",
     "/QMGetDistinctNameKeyValuePairNumber",
     {{"DN", "CN=a"}},
     R"([{"Count":"-1"}])"},
    {"DistinctNameKeyValuePair",
     "/QMGetDistinctNameKeyValuePair",
     {{"DN", "CN=a"}},
     R"([{"errorCode":"-1"}])"},
    {"CompareCertTime", "/QMCompareCertTime", {}, R"([{"RetResult":"-2"}])"},
    {"GenSecureAuthCode", "/QMGenSecureAuthCode", {}, R"([{"Data":"","errorCode":"0"}])"},
    {"X509CertInfo", "/QMGetX509CertInfo", {{"X509Cert", "x"}}, R"([{"errorCode":"-1"}])"},
    {"X509FromP7Cert", "/QMGetX509FromP7Cert", {}, R"([{"Data":"","errorCode":"0"}])"},
};

// Reuses the shared fixture for a service without the library.
class EnrollWithoutLibrary : public enrolltest::WithoutLibrary {};

// No x86 folder beside the program: every path still answers, on its failure path.
TEST_P(EnrollWithoutLibrary, EveryPathTakesItsFailurePath) {
    // Runs one case of kMissingCases, named by CaseName.
    ExpectReply(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, EnrollWithoutLibrary, ::testing::ValuesIn(kMissingCases),
                         testing::CaseName());

// The loader's reason reaches the log, with the library's path: no file there, or a file that
// is no library.
TEST(EnrollLibraryLog, TheLoadersReasonIsLogged) {
    struct {
        const char* name;
        // When null, no x86 folder is created at all.
        const char* content;  // of x86/Merovant.so; none when null
        const char* reason;
    } const cases[] = {
        {"NoFile", nullptr, "No such file or directory"},
        {"NoLibrary", "this text is not a shared library, whatever its name says, at all", "ELF"},
    };
    for (const auto& c : cases) {
        // Made without the library and not yet started, so the file can be placed in x86 before
        // the start.
        auto service = enrolltest::MakeService(false);
        if (c.content != nullptr) {
            std::filesystem::create_directories(service->directory() + "/x86");
            testing::WriteFileText(service->directory() + "/x86/Merovant.so", c.content);
        }
        ASSERT_TRUE(service->Start()) << c.name;
        // In both cases the endpoint answers as if no library were present.
        EXPECT_EQ(Post(*service, "/QMGetRsaCspCountOfCert", {}), R"([{"CertCount":"-1"}])");
        const std::string log = service->LogText();
        const std::string line =
            "the enrolment library " + service->directory() + "/x86/Merovant.so cannot be loaded: ";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << log;
        // The reason is searched for only after the line naming the library, so it must belong to
        // that line.
        EXPECT_NE(log.find(c.reason, at), std::string::npos) << c.name << ": " << log;
    }
}

}  // namespace
}  // namespace quilmark
