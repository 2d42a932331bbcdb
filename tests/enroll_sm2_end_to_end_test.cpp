// SM2 enrolment as a bank's page does it, against the real program and the reference enrolment
// library: generate a key pair and a PKCS #10 request, have a test SM2 CA (the openssl command
// line) issue the certificate, import it, find it in the service's lists, sign with it and
// verify the SignedData with the test CA as the only trusted SM2 root. Once on the SM2 key
// provider of the certificate store and once on a USB key (the software SKF token).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/platform/crypt/cert_store.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/cert_service_fixture.h"
#include "tests/listed_operations.h"

namespace quilmark::test {

namespace crypt = platform::crypt;

namespace {

using testing::ProgramResult;
using testing::ReadFileText;
using testing::RunProgram;
using testing::WriteFileText;

const char kDistId[] = "distid:1234567812345678";
const char kUserPin[] = "246810";
const char kAdminPin[] = "13579135";
const char kText[] = "pay 88.00 CNY to account 6222 \xE4\xB8\xAD";

std::string MustRun(const std::vector<std::string>& args) {
    ProgramResult run = RunProgram(args);
    EXPECT_EQ(0, run.exitCode) << args[0] << " " << args[1] << ": " << run.err;
    return run.out;
}

// PEM armour around Base64 DER.
std::string Pem(const std::string& label, const std::string& base64) {
    std::string pem = "-----BEGIN " + label + "-----\n";
    for (size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
    return pem + "-----END " + label + "-----\n";
}

// The Base64 body of a PEM file, on one line.
std::string PemBody(const std::string& pem) {
    std::string body;
    std::string line;
    for (size_t at = 0; at < pem.size();) {
        size_t end = pem.find('\n', at);
        if (end == std::string::npos) end = pem.size();
        line = pem.substr(at, end - at);
        if (!line.empty() && line.front() != '-') body += line;
        at = end + 1;
    }
    return body;
}

// A test SM2 certification authority made with the openssl command line. Its certificates are
// signed SM2-with-SM3 over Z of the default identity, the signature algorithm without
// parameters, as GM/T 0015 has it.
class Sm2TestCa {
  public:
    explicit Sm2TestCa(const std::string& folder) : folder_(folder) {
        MustRun({"openssl", "genpkey", "-algorithm", "SM2", "-out", Path("ca.key")});
        MustRun({"openssl", "req", "-x509", "-new", "-key", Path("ca.key"), "-sm3", "-sigopt",
                 kDistId, "-days", "30", "-subj", "/C=CN/O=Orvex Test/CN=Orvex SM2 Enrolment CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign", "-out", Path("ca.pem")});
        MustRun(
            {"openssl", "x509", "-in", Path("ca.pem"), "-outform", "DER", "-out", Path("ca.der")});
        WriteFileText(Path("sign.ext"),
                      "keyUsage=critical,digitalSignature,nonRepudiation\n"
                      "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    }

    // Issues a signing certificate for the Base64 PKCS #10 `request` after checking its
    // self-signature; the certificate as one line of Base64.
    std::string Issue(const std::string& request) {
        const std::string n = std::to_string(++serial_);
        WriteFileText(Path("req" + n + ".pem"), Pem("CERTIFICATE REQUEST", request));
        // "req -verify" ends with 0 whatever the signature; only its message tells.
        ProgramResult checked = RunProgram({"openssl", "req", "-verify", "-noout", "-vfyopt",
                                            kDistId, "-in", Path("req" + n + ".pem")});
        EXPECT_NE(std::string::npos, checked.err.find("verify OK")) << checked.err;
        MustRun({"openssl",
                 "x509",
                 "-req",
                 "-in",
                 Path("req" + n + ".pem"),
                 "-CA",
                 Path("ca.pem"),
                 "-CAkey",
                 Path("ca.key"),
                 "-sm3",
                 "-sigopt",
                 kDistId,
                 "-vfyopt",
                 kDistId,
                 "-set_serial",
                 std::to_string(4096 + serial_),
                 "-days",
                 "30",
                 "-extfile",
                 Path("sign.ext"),
                 "-out",
                 Path("cert" + n + ".pem")});
        return PemBody(ReadFileText(Path("cert" + n + ".pem")));
    }

    std::string Path(const std::string& leaf) const { return folder_ + "/" + leaf; }
    std::string CertificatePem() const { return ReadFileText(Path("ca.pem")); }

  private:
    std::string folder_;
    int serial_ = 0;
};

}  // namespace

class Sm2EnrolThenSign : public CertServiceFixture {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testing::TemporaryFolder>("sm2-enrol");
        ca_ = std::make_unique<Sm2TestCa>(folder_->path());
        setenv("QUILMARK_SKF_TOKEN_DIR", (folder_->path() + "/token").c_str(), 1);
        Tool({"device", "create", "ENROLKEY"});
        Tool({"app", "create", "ENROLKEY", "BANKAPP", "--admin-pin", "-", "--user-pin", "-",
              "--retries", "8"},
             std::string(kAdminPin) + "\n" + kUserPin + "\n");

        // The service starts with the test CA installed as the trusted SM2 root and the
        // token's library listed.
        StartSharedService([] {
            InServiceProfile([] {
                std::string der = ReadFileText(ca_->Path("ca.der"));
                auto cert = crypt::Certificate::FromDer(
                    std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
                auto root = crypt::CertStore::Open("ROOT");
                ASSERT_TRUE(cert.ok() && root.ok() && root->Add(cert.value()).ok());
            });
            WriteFileText(service_->directory() + "/OrvexQuilmarkLibraries.ini",
                          std::string("[skf]\n") + QUILMARK_SKF_TOKEN_LIBRARY + "\n");
        });
    }
    static void TearDownTestSuite() {
        CertServiceFixture::TearDownTestSuite();
        unsetenv("QUILMARK_SKF_TOKEN_DIR");
        ca_.reset();
        folder_.reset();
    }

    static std::string Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), QUILMARK_SKF_TOKEN_TOOL);
        ProgramResult run = RunProgram(args, input);
        EXPECT_EQ(0, run.exitCode) << args[1] << ": " << run.err;
        return run.out;
    }

    // The software token's application, selected by provider, device and application, with
    // the user PIN (`pin`).
    static Params OnToken(Params params, const std::string& pin = kUserPin) {
        params.insert(params.begin(), {{"SkfDeviceType", "2"},
                                       {"Provider", QUILMARK_SKF_TOKEN_LIBRARY},
                                       {"Device", "ENROLKEY"},
                                       {"Application", "BANKAPP"},
                                       {"PIN", pin}});
        return params;
    }

    // Checks an attached SignedData with the certificate-store family: it must verify against
    // the test CA and carry `subjectPart` in its signer's name.
    static void ExpectVerifies(const std::string& signedData, const std::string& subjectPart) {
        std::string reply =
            Post("/QMAttachedVerify", {{"PortGrade", "2"}, {"signedMsg", signedData}});
        EXPECT_EQ("0", Member(reply, "errorCode")) << reply.substr(0, 300);
        EXPECT_EQ(PercentEncodeTwice(kText), Member(reply, "PlainText"));
        EXPECT_NE(std::string::npos,
                  Member(reply, "SigncertDN").find(PercentEncodeTwice(subjectPart)))
            << Member(reply, "SigncertDN");
    }

    static inline std::unique_ptr<testing::TemporaryFolder> folder_;
    static inline std::unique_ptr<Sm2TestCa> ca_;
};

TEST_F(Sm2EnrolThenSign, OnTheSm2KeyProviderOfTheStore) {
    std::string made = Post("/QMSm2CfcaGenContainerP10Encpubkey",
                            {{"DN", "CN=Provider Enrollee,OU=Retail,O=Orvex Test,C=CN"}});
    ASSERT_EQ("0", Member(made, "errorCode")) << made;
    const std::string container = Member(made, "Container");
    ASSERT_FALSE(container.empty());
    EXPECT_FALSE(Member(made, "Pubkey").empty());

    const std::string cert = ca_->Issue(Member(made, "P10"));
    ASSERT_EQ(R"([{"errorCode":"0"}])",
              Post("/QMSm2CfcaImportSignX509Cert", {{"Container", container}, {"X509Cert", cert}}));

    // The family lists it ...
    std::string count = Member(Post("/QMSm2CfcaGetCountOfCert", {}), "CertCount");
    ASSERT_GE(std::atoi(count.c_str()), 1) << count;
    bool listed = false;
    for (int i = 0; i < std::atoi(count.c_str()); ++i) {
        std::string info = Post("/QMSm2CfcaGetCertInfo", {{"CertIndex", std::to_string(i)}});
        listed = listed || Member(info, "Container") == PercentEncodeTwice(container);
    }
    EXPECT_TRUE(listed);

    // ... and so does the certificate store, which signs with it.
    ASSERT_EQ(R"([{"errorCode":"0"}])", Post("/QMSetCertsListInfoCache", {{"IsStore", "true"}}));
    const std::string subject = "Provider Enrollee";
    std::string list = Post("/QMGetCertsListInfo", {{"CertStore", "MY"}});
    size_t at = list.find(PercentEncodeTwice(subject));
    ASSERT_NE(std::string::npos, at) << list.substr(0, 400);
    const std::string index =
        std::to_string(std::count(list.begin(), list.begin() + static_cast<long>(at), '{') - 1);
    std::string signedReply =
        Post("/QMAttachedSign", {{"PortGrade", "2"},
                                 {"PlainText", kText},
                                 {"CertIndex", index},
                                 {"DigestArithmetic", "2.16.840.1.101.3.4.2.1"}});
    ASSERT_EQ("0", Member(signedReply, "errorCode")) << signedReply.substr(0, 300);
    ExpectVerifies(Member(signedReply, "signedData"), subject);
}

TEST_F(Sm2EnrolThenSign, OnAUsbKey) {
    // A wrong PIN is refused before anything is made, and the key counts the try.
    auto remaining = [] {
        return Member(Post("/QMSm2SkfGetPinInfo", OnToken({})), "NowSurplusNum");
    };
    const std::string before = remaining();
    ASSERT_EQ("8", before);
    std::string refused = Post("/QMSm2SkfCreateContainer", OnToken({{"Container", "NOPE"}}, "000"));
    EXPECT_NE("0", Member(refused, "errorCode")) << refused;
    EXPECT_EQ("7", remaining());
    EXPECT_EQ("[]", Post("/QMSm2SkfGetContainerList", OnToken({})));

    std::string made = Post("/QMSm2SkfGenContainerP10",
                            OnToken({{"DN", "CN=Token Enrollee,OU=Retail,O=Orvex Test,C=CN"},
                                     {"ID", ""},
                                     {"bID", "false"}}));
    ASSERT_EQ("0", Member(made, "errorCode")) << made;
    const std::string container = Member(made, "Container");
    ASSERT_FALSE(container.empty());
    // The right PIN restored the counter.
    EXPECT_EQ("8", remaining());

    const std::string cert = ca_->Issue(Member(made, "P10"));
    ASSERT_EQ(R"([{"errorCode":"0"}])",
              Post("/QMSm2SkfImportSignX509Cert",
                   OnToken({{"Container", container}, {"X509Cert", cert}})));
    EXPECT_EQ(cert, Member(Post("/QMSm2SkfExportSignX509Cert", OnToken({{"Container", container}})),
                           "Data"));
    EXPECT_EQ("[{\"Container\":\"" + PercentEncodeTwice(container) + "\"}]",
              Post("/QMSm2SkfGetContainerList", OnToken({})));

    // The USB-key family finds the certificate on the key and signs with it.
    std::string list =
        Post("/QMSkfGetCertsListInfo", {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY}});
    ASSERT_NE(std::string::npos, list.find("\"KeyUsage\":\"signature\"")) << list.substr(0, 400);
    std::string signedReply =
        Post("/QMSkfAttachedSign", {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                                    {"CertIndex", "0"},
                                    {"UsbKeyPin", kUserPin},
                                    {"PlainText", kText}});
    ASSERT_EQ("0", Member(signedReply, "errorCode")) << signedReply.substr(0, 300);
    ExpectVerifies(Member(signedReply, "signedData"), "Token Enrollee");
}

// The combined import of a bank's enrolment page (signing certificate, and the encryption pair
// when there is one) works on a USB key: the PIN comes first, as the key wants a login before
// it takes a certificate; a wrong PIN imports nothing.
TEST_F(Sm2EnrolThenSign, CombinedImportOnAUsbKey) {
    std::string made = Post("/QMSm2SkfGenContainerP10",
                            OnToken({{"DN", "CN=Combined Enrollee,OU=Retail,O=Orvex Test,C=CN"},
                                     {"ID", ""},
                                     {"bID", "false"}}));
    ASSERT_EQ("0", Member(made, "errorCode")) << made;
    const std::string container = Member(made, "Container");
    const std::string cert = ca_->Issue(Member(made, "P10"));

    std::string refused =
        Post("/QMSm2SkfImportSignEncX509Cert", OnToken({{"SignCert", cert}}, "0"));
    EXPECT_NE("0", Member(refused, "errorCode")) << refused;
    EXPECT_EQ("", Member(Post("/QMSm2SkfExportSignX509Cert", OnToken({{"Container", container}})),
                         "Data"));

    EXPECT_EQ(R"([{"errorCode":"0"}])",
              Post("/QMSm2SkfImportSignEncX509Cert", OnToken({{"SignCert", cert}})));
    EXPECT_EQ(cert, Member(Post("/QMSm2SkfExportSignX509Cert", OnToken({{"Container", container}})),
                           "Data"));
}

// The data object of the application: what it holds comes back, and a failure to read it is
// the page's failure, never "0" with empty data; an object a crash left half-made is replaced
// by the next write.
TEST_F(Sm2EnrolThenSign, DataObjectFailuresAreReported) {
    ASSERT_EQ(R"([{"errorCode":"0"}])",
              Post("/QMSm2SkfWriteData", OnToken({{"Data", "first text"}})));
    EXPECT_EQ(PercentEncodeTwice("first text"),
              Member(Post("/QMSm2SkfReadData", OnToken({})), "Data"));

    std::filesystem::remove(folder_->path() +
                            "/token/ENROLKEY/BANKAPP/files/MerovantData/attributes.txt");
    std::string unread = Post("/QMSm2SkfReadData", OnToken({}));
    EXPECT_NE("0", Member(unread, "errorCode")) << unread;
    EXPECT_NE(std::string::npos, service_->LogText().find("SKF_GetFileInfo")) << unread;

    ASSERT_EQ(R"([{"errorCode":"0"}])",
              Post("/QMSm2SkfWriteData", OnToken({{"Data", "second text"}})));
    EXPECT_EQ(PercentEncodeTwice("second text"),
              Member(Post("/QMSm2SkfReadData", OnToken({})), "Data"));
}

// Failures of the library are the page's failures, not "0" with empty data.
TEST_F(Sm2EnrolThenSign, LibraryFailuresAreNotAnsweredZero) {
    const std::string caCert = PemBody(ca_->CertificatePem());
    struct {
        const char* path;
        Params params;
        const char* libraryText;  // a part of the "errorCode" the page gets
    } const cases[] = {
        {"/QMSm2SkfGetEnveloped",
         {{"X509Cert", caCert}, {"SGDSMECB", "SM1"}, {"EncPrikey", ""}, {"UKEK", ""}},
         "SM1"},
        {"/QMSm2SkfDecryptData",
         OnToken({{"Container", "NOPE"}, {"EncryptText", "bm90IGEgY2lwaGVyIHRleHQ="}}),
         "cipher text"},
        {"/QMSm2SkfDelContainer",
         {{"Providerdel", QUILMARK_SKF_TOKEN_LIBRARY},
          {"Devicedel", "ENROLKEY"},
          {"Applicationdel", "BANKAPP"},
          {"Containerdel", "NOPE"},
          {"bVerifyPin", "true"}},
         "PIN"},
    };
    for (const auto& c : cases) {
        std::string reply = Post(c.path, c.params);
        EXPECT_NE(std::string::npos, Member(reply, "errorCode").find(c.libraryText))
            << c.path << ": " << reply;
        EXPECT_EQ(std::string::npos, reply.find("\"Data\"")) << c.path << ": " << reply;
    }
}

}  // namespace quilmark::test
