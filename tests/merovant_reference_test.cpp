// The reference enrolment library through the bridge, checked with the openssl command line:
// requests it makes are valid and carry the subject asked for, certificates issued for them
// bind to the container, and what it signs, encrypts and exports opens with OpenSSL.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/enroll/cert_enroll_bridge.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/enroll_test_support.h"

namespace quilmark {

using enroll::CCertEnrollRSACSP;
using enroll::EnrollList;

namespace {

using enrolltest::Base64Of;
using enrolltest::OctetsOf;
using enrolltest::ReferenceLibrary;
using enrolltest::ScopedEnv;
using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::WriteFileText;

// Passed to signData and verifySignData as the hash algorithm. The openssl check of the same
// signature uses dgst -sha256, so that check verifies only when the library hashed to match.
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

// gtest builds a new fixture for each test, so serial_ starts over and every test's first
// certificate gets the same serial.
class MerovantReferenceTest : public enrolltest::LibraryTest {
  protected:
    // A certificate of the test PKI's RSA intermediate for the Base64 PKCS #10 request; PEM.
    std::string Issue(const std::string& p10, const std::string& extensions = "") {
        // The request arrives as Base64 text, and openssl reads its decoded octets as DER.
        WriteFileText(Path("request.der"), OctetsOf(p10));
        std::vector<std::string> args = {"x509",        "-req",
                                         "-inform",     "DER",
                                         "-in",         Path("request.der"),
                                         "-CA",         pki().rsaIntermediate.certPath,
                                         "-CAkey",      pki().rsaIntermediate.keyPath,
                                         "-days",       "30",
                                         "-set_serial", std::to_string(++serial_),
                                         "-out",        Path("issued.pem")};
        // With no extension text, no -extfile is passed, so the certificate carries only what x509
        // -req adds on its own.
        if (!extensions.empty()) {
            WriteFileText(Path("extensions"), extensions);
            args.insert(args.end(), {"-extfile", Path("extensions")});
        }
        Openssl(args);
        // Each call overwrites request.der and issued.pem, so a caller must keep the returned text
        // before it calls Issue again.
        return ReadFileText(Path("issued.pem"));
    }

    // The serial is pre-incremented before use. The first Issue passes 0x1001 to -set_serial as
    // the decimal 4097, and the library lists that serial in hex as "1001".
    int serial_ = 0x1000;
};

TEST_F(MerovantReferenceTest, RequestIssueImportSignEncryptAndExport) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // At(0) of the result is the new container's name and At(1) its Base64 DER request. Later
    // calls that pass an empty container name reach this same container.
    EnrollList made = bridge.rsa_csp_genContainerP10(
        true, 2048, "CN=\xE5\xBC\xA0\xE4\xB8\x89, OU=Retail, O=Orvex, C=CN", "", "", "", true,
        false);
    ASSERT_TRUE(made.ok()) << bridge.getEnrollError();
    ASSERT_EQ(made.size(), 2u);
    const std::string container = made.At(0);

    WriteFileText(Path("request.der"), OctetsOf(made.At(1)));
    // Turning -esc_msb off leaves the UTF-8 of the name unescaped, so the expected subject can
    // hold the same raw octets that were requested.
    auto checked = RunProgram({"openssl", "req", "-inform", "DER", "-in", Path("request.der"),
                               "-verify", "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb"});
    // "req -verify" ends with 0 whatever the signature; only its message tells.
    EXPECT_NE(checked.err.find("verify OK"), std::string::npos) << checked.err;
    // RFC 2253 prints the last RDN first. C leading here therefore means the request encodes the
    // RDNs in the order they were written, CN first.
    EXPECT_EQ(checked.out, "subject=C=CN,O=Orvex,OU=Retail,CN=\xE5\xBC\xA0\xE4\xB8\x89\n");

    std::string certPem = Issue(made.At(1), "keyUsage=digitalSignature,nonRepudiation\n");
    const std::string certDer = DerOfPem(certPem);
    // The import uses an empty container name. getCertInfo below still reports the container just
    // made, so the empty name selects the current container.
    EXPECT_TRUE(bridge.rsa_csp_importSignX509Cert("", certPem)) << bridge.getEnrollError();

    // The store of this family holds only the certificate just imported.
    ASSERT_EQ(bridge.rsa_csp_getCountOfCert(), 1);
    EnrollList info = bridge.rsa_csp_getCertInfo(0);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.At(0), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_EQ(info.At(1), container);
    // Field 3 is the issuer, field 6 the serial in hex (0x1001) and field 7 the key kind. Fields
    // 2, 4 and 5 are not checked here.
    EXPECT_EQ(info.At(3), pki().rsaIntermediate.subject);
    EXPECT_EQ(info.At(6), "1001");
    EXPECT_EQ(info.At(7), "Signature");
    // With a single certificate, index 1 is past the end, so the list is not ok.
    EXPECT_FALSE(bridge.rsa_csp_getCertInfo(1).ok());

    // The export returns Base64 of exactly the DER that was issued. No encryption certificate has
    // been imported, so the encryption export is empty.
    EXPECT_EQ(OctetsOf(bridge.rsa_csp_exportSignX509Cert(container)), certDer);
    EXPECT_EQ(bridge.rsa_csp_exportEncX509Cert(container), "");

    // A signature OpenSSL verifies with the certificate's key, and the library's own check.
    std::string signature = bridge.rsa_csp_signData(container, "pay 100", kSha256);
    WriteFileText(Path("signature"), OctetsOf(signature));
    WriteFileText(Path("content"), "pay 100");
    WriteFileText(Path("cert.pem"), certPem);
    Openssl({"x509", "-in", Path("cert.pem"), "-pubkey", "-noout", "-out", Path("public.pem")});
    // dgst -verify exits non-zero when the signature does not match, unlike req -verify above.
    Openssl({"dgst", "-sha256", "-verify", Path("public.pem"), "-signature", Path("signature"),
             Path("content")});
    EXPECT_TRUE(bridge.rsa_csp_verifySignData(container, "pay 100", kSha256, signature));
    // Changed content must fail, so the check covers the data and not only the form of the
    // signature.
    EXPECT_FALSE(bridge.rsa_csp_verifySignData(container, "pay 900", kSha256, signature));

    // The container's PFX holds the key that opens what the library encrypts.
    std::string cipher = bridge.rsa_csp_encryptData(container, "secret");
    // This is a round trip inside the library first. The openssl decryption below then shows that
    // the PFX carries the same key.
    EXPECT_EQ(bridge.rsa_csp_decryptData(container, cipher), "secret");
    // The PFX is exported under "pfx-pass", which pkcs12 gets as pass:pfx-pass. -nodes -nocerts
    // writes only the private key, unencrypted.
    std::string pfx = bridge.rsa_csp_exportContainerPfxCert(container, true, "pfx-pass", false);
    ASSERT_NE(pfx, "") << bridge.getEnrollError();
    WriteFileText(Path("container.pfx"), OctetsOf(pfx));
    Openssl({"pkcs12", "-in", Path("container.pfx"), "-passin", "pass:pfx-pass", "-nodes",
             "-nocerts", "-out", Path("key.pem")});
    WriteFileText(Path("cipher"), OctetsOf(cipher));
    // pkeyutl writes the decrypted octets to standard output, and they must equal the plain text
    // exactly.
    EXPECT_EQ(Openssl({"pkeyutl", "-decrypt", "-inkey", Path("key.pem"), "-in", Path("cipher")}),
              "secret");

    std::string issuer = pki().rsaIntermediate.subject;
    // The lookup goes by issuer and hex serial. "1001" is the certificate imported above, and no
    // certificate with "1002" was issued in this test.
    EXPECT_NE(bridge.rsa_csp_exportPfxCert(issuer, "1001", "x", false), "");
    EXPECT_EQ(bridge.rsa_csp_exportPfxCert(issuer, "1002", "x", false), "");

    // Removed from the store, and back through a PKCS #7 bundle with its chain.
    EXPECT_TRUE(bridge.rsa_csp_delX509CertInStore(issuer, "10 01"));
    // The serial was given with a space between its octets and still matched: deleting that one
    // certificate empties the store.
    EXPECT_EQ(bridge.rsa_csp_getCountOfCert(), 0);
    // This builds a certificates-only PKCS #7 in DER, with the intermediate first and the leaf
    // second.
    Openssl({"crl2pkcs7", "-nocrl", "-certfile", pki().rsaIntermediate.certPath, "-certfile",
             Path("cert.pem"), "-outform", "DER", "-out", Path("bundle.p7b")});
    std::string p7 = Base64Of(ReadFileText(Path("bundle.p7b")));
    // Of the two certificates in the bundle, the one returned is the leaf, not the intermediate
    // that comes first.
    EXPECT_EQ(OctetsOf(bridge.getX509FromP7Cert(p7)), certDer);
    // Importing from the bundle puts the deleted certificate back, so the count is 1 again.
    EXPECT_TRUE(bridge.rsa_csp_importSignP7Cert(container, p7)) << bridge.getEnrollError();
    EXPECT_EQ(bridge.rsa_csp_getCountOfCert(), 1);

    // The certificate is parsed with no store involved. The result has six fields, with the issuer
    // at 1 and the hex serial at 4.
    EnrollList fields = bridge.getX509CertInfo(Base64Of(certDer));
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields.At(1), issuer);
    EXPECT_EQ(fields.At(4), "1001");
}

TEST_F(MerovantReferenceTest, EncryptionCertificateArrivesWithItsWrappedKey) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    EnrollList made =
        bridge.rsa_csp_genContainerP10(true, 2048, "CN=Holder", "", "", "", true, false);
    ASSERT_TRUE(made.ok());
    const std::string container = made.At(0);
    // The signing certificate goes in first. The encryption certificate imported later joins the
    // same container.
    ASSERT_TRUE(bridge.rsa_csp_importSignX509Cert(container, Issue(made.At(1))));

    // The authority makes the encryption key and sends it wrapped for the temporary key pair.
    std::string temporary = bridge.rsa_csp_genEncKeyPair();
    ASSERT_NE(temporary, "");
    // The temporary public key comes back as Base64 DER, which openssl reads below with -keyform
    // DER.
    WriteFileText(Path("temporary.der"), OctetsOf(temporary));
    // This is the authority's own RSA key pair. Its certificate is the encryption certificate, and
    // enc.pem later decrypts what the library encrypts.
    Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             Path("enc.pem")});
    Openssl({"req", "-new", "-key", Path("enc.pem"), "-subj", "/CN=Holder", "-outform", "DER",
             "-out", Path("enc.csr")});
    std::string encCert = Issue(Base64Of(ReadFileText(Path("enc.csr"))));
    // The private key becomes unencrypted PKCS #8 DER, the form that is AES-encrypted next.
    Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", Path("enc.pem"), "-outform", "DER", "-out",
             Path("enc.p8")});
    const std::string keyHex(64, '7'), ivHex = "000102030405060708090a0b0c0d0e0f";
    // -K and -iv take hex. The output is AES-256-CBC with openssl's default padding.
    Openssl({"enc", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", Path("enc.p8"), "-out",
             Path("enc.bin")});
    std::string iv;
    // Raw octets 0 to 15 are put in front of the cipher text, so encPrivateKey is Base64 of these
    // sixteen octets followed by the encrypted PKCS #8 key.
    for (size_t i = 0; i < 16; ++i) iv += static_cast<char>(i);
    std::string encPrivateKey = Base64Of(iv + ReadFileText(Path("enc.bin")));
    // These 32 octets are the AES-256 key, written raw so that they can be RSA-encrypted to the
    // temporary key.
    WriteFileText(Path("aes.key"), std::string(32, '\x77'));
    // The AES key is encrypted to the temporary public key with PKCS #1 v1.5 padding. Base64 of
    // the result is the wrapped symmetric key that the import takes.
    Openssl({"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", Path("temporary.der"),
             "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", Path("aes.key"), "-out",
             Path("ukek.bin")});
    // The refused import below instead passes 256 octets of 0x01, which were never encrypted to
    // the temporary key.
    std::string ukek = Base64Of(ReadFileText(Path("ukek.bin")));

    // Wrapped for another key: refused, and the text is the library's.
    EXPECT_FALSE(bridge.rsa_csp_importEncX509Cert(container, encCert, encPrivateKey,
                                                  Base64Of(std::string(256, '\1')), true, false));
    EXPECT_TRUE(
        bridge.rsa_csp_importEncX509Cert(container, encCert, encPrivateKey, ukek, true, false))
        << bridge.getEnrollError();
    // The stored encryption certificate exports as the DER that was issued.
    EXPECT_EQ(OctetsOf(bridge.rsa_csp_exportEncX509Cert(container)), DerOfPem(encCert));

    // Encryption uses the exchange key: the authority's copy of it opens the cipher text.
    WriteFileText(Path("cipher"), OctetsOf(bridge.rsa_csp_encryptData(container, "to holder")));
    EXPECT_EQ(Openssl({"pkeyutl", "-decrypt", "-inkey", Path("enc.pem"), "-in", Path("cipher")}),
              "to holder");
    // The temporary key pair went with the import.
    EXPECT_TRUE(bridge.rsa_csp_delEncKeyPair());
    // The delete returns true and still leaves an error text, so the check rests on the text and
    // not on the return value.
    EXPECT_NE(bridge.getEnrollError(), "");
}

TEST_F(MerovantReferenceTest, ContainersFollowTheSelectedProviderAndCurrentContainer) {
    {
        CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
        // An accepted provider leaves the error empty and an unknown one sets it. The next load
        // shows the AES provider is still the one selected.
        bridge.rsa_csp_setProvider("Microsoft Enhanced RSA and AES Cryptographic Provider");
        EXPECT_EQ(bridge.getEnrollError(), "");
        bridge.rsa_csp_setProvider("Vendor SM2 CSP");
        EXPECT_NE(bridge.getEnrollError(), "");
        // The new container becomes the current one that the empty-name calls use.
        EXPECT_NE(bridge.rsa_csp_genContainer(), "");
        // The third argument is the key size: 1024 is accepted, and 1000 is refused with its own
        // text. An empty hash argument is also accepted.
        EXPECT_NE(bridge.rsa_csp_genP10("", true, 1024, "CN=Second", kSha256, "", "", true, false),
                  "");
        EXPECT_EQ(bridge.rsa_csp_genP10("", true, 1000, "CN=Second", "", "", "", true, false), "");
        EXPECT_EQ(bridge.getEnrollError(), "unsupported key size 1000");
    }
    // A new load of the library (the next request) keeps provider and current container.
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // This load created nothing, yet an empty name still finds the current container. The
    // certificate issued for it then reports the provider set in the earlier load.
    std::string p10 = bridge.rsa_csp_genP10("", true, 2048, "CN=Third", "", "", "", true, false);
    ASSERT_NE(p10, "");
    EXPECT_TRUE(bridge.rsa_csp_importSignX509Cert("", Issue(p10)));
    EXPECT_EQ(bridge.rsa_csp_getCertInfo(0).At(0),
              "Microsoft Enhanced RSA and AES Cryptographic Provider");

    // The container's name is taken from field 1 of the certificate listing.
    std::string container = bridge.rsa_csp_getCertInfo(0).At(1);
    // Deletion accepts an empty provider name and leaves no error.
    EXPECT_TRUE(bridge.rsa_csp_delContainer("", container));
    EXPECT_EQ(bridge.getEnrollError(), "");
    // Once deleted, the container cannot sign, and the error text names it.
    EXPECT_EQ(bridge.rsa_csp_signData(container, "x", ""), "");
    EXPECT_EQ(bridge.getEnrollError(), "container " + container + " does not exist");
}

// A request without a container name (a POST with no parameters) selects nothing and deletes
// nothing, least of all the container the page used last: each delete with an empty name is
// refused, and the current container is still there (making it again is refused).
TEST_F(MerovantReferenceTest, AnEmptyContainerNameDeletesNothing) {
    {
        CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
        const std::string container = bridge.rsa_csp_genContainer();
        ASSERT_NE(container, "");
        // Both deletes return true with an empty name, so only the error text shows that they were
        // refused.
        EXPECT_TRUE(bridge.rsa_csp_deleteContainer(""));
        EXPECT_EQ(bridge.getEnrollError(), "no container name");
        EXPECT_TRUE(bridge.rsa_csp_delContainer("", ""));
        EXPECT_EQ(bridge.getEnrollError(), "no container name");
        // Creating the same container again fails, which shows it still exists.
        bridge.rsa_csp_createContainer(container);
        EXPECT_NE(bridge.getEnrollError(), "");
    }
    // The SM2 family keeps the same rule with its own texts.
    enroll::CCertEnrollSM2CSPCFCA bridge(ReferenceLibrary(), false);
    const std::string container = bridge.sm_csp_cfca_genContainer();
    ASSERT_NE(container, "");
    bridge.sm_csp_cfca_deleteContainer("");
    EXPECT_EQ(bridge.getEnrollError(), "no SM2 container name");
    bridge.sm_csp_cfca_delContainer("", "");
    EXPECT_EQ(bridge.getEnrollError(), "no SM2 container name");
    bridge.sm_csp_cfca_createContainer(container);
    EXPECT_NE(bridge.getEnrollError(), "");
}

// One distinguished name and the number of pairs the library is expected to split it into.
struct DnCase {
    const char* name;
    const char* dn;
    int32_t pairs;  // 0 with an error text: the library refused the name
};
// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const DnCase& c, std::ostream* out) {
    *out << c.name;
}

// Commas, semicolons and plus signs all separate pairs, so "Separators" gives 4. A comma inside
// quotes or after a backslash does not, so both Smith cases give 2.
const DnCase kDnCases[] = {
    {"Single", "CN=a", 1},
    {"Separators", "CN=a, O=b; OU=c + L=d", 4},
    {"QuotedComma", "CN=\"Smith, John\", O=z", 2},
    {"EscapedComma", "CN=Smith\\, John, O=z", 2},
    {"Empty", "", 0},
    {"NoValueSign", "CN", 0},
};

class MerovantDnTest : public MerovantReferenceTest,
                       public ::testing::WithParamInterface<DnCase> {};

TEST_P(MerovantDnTest, SplitsDistinguishedNames) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    EXPECT_EQ(bridge.getDistinctNameKeyValuePairNumber(GetParam().dn), GetParam().pairs);
    // An error text is set exactly when no pair was found.
    EXPECT_EQ(bridge.getEnrollError().empty(), GetParam().pairs != 0);
}

// Each instance is named after its case, for example
// Names/MerovantDnTest.SplitsDistinguishedNames/QuotedComma.
INSTANTIATE_TEST_SUITE_P(Names, MerovantDnTest, ::testing::ValuesIn(kDnCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MerovantReferenceTest, QuotedValueLosesItsQuotes) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // Index 0 asks for the first pair. Its value comes back without the quotes and with the comma
    // kept.
    EXPECT_EQ(bridge.getDistinctNameKeyValuePair("CN=\"Smith, John\", O=z", 0).entries(),
              (std::vector<std::string>{"CN", "Smith, John"}));
}

TEST_F(MerovantReferenceTest, SecureAuthCodeIsAnHmacOverTheRequest) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // made.At(1) is the Base64 request, and the code is computed over its decoded octets.
    EnrollList made =
        bridge.rsa_csp_genContainerP10(true, 1024, "CN=Code", "", "", "", true, false);
    ASSERT_TRUE(made.ok());
    std::string code = bridge.genSecureAuthCode("REF-1", "AUTH-1", made.At(1));
    // The message is the reference text followed by the request's DER octets, and the
    // authorization code is the HMAC key.
    WriteFileText(Path("message"), "REF-1" + OctetsOf(made.At(1)));
    std::string expected =
        Openssl({"dgst", "-sha256", "-hmac", "AUTH-1", "-binary", Path("message")});
    // The code is Base64 of the raw 32-octet HMAC-SHA256 that -binary writes.
    EXPECT_EQ(OctetsOf(code), expected);
    // A request that is not Base64 DER, or an empty reference, gives an empty code.
    EXPECT_EQ(bridge.genSecureAuthCode("REF-1", "AUTH-1", "not a request"), "");
    EXPECT_EQ(bridge.genSecureAuthCode("", "AUTH-1", made.At(1)), "");
}

TEST_F(MerovantReferenceTest, ExportsTheLibraryFunctionsOnly) {
    // Nothing of the service's code or of OpenSSL that the library carries may show: a loader
    // could otherwise bind another module's calls to them.
    auto result = RunProgram({"nm", "-D", "--defined-only", ReferenceLibrary()});
    // -D lists the dynamic symbol table, and --defined-only leaves out the symbols the library
    // imports.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    int exported = 0;
    // Each line holds an address, a kind and a name. The loop stops at the first line that does
    // not read as three words.
    for (std::string address, kind, name; lines >> address >> kind >> name;) {
        // "T" is a function defined in the text section, so any data or weak symbol fails here.
        EXPECT_EQ(kind, "T") << name;
        EXPECT_TRUE(name.rfind("rsa_csp_", 0) == 0 || name.rfind("sm_", 0) == 0 ||
                    name.rfind("get", 0) == 0 || name == "releaseLibraryHandle" ||
                    name == "isShowErrorWindow" || name == "compareCertTime" ||
                    name == "genSecureAuthCode")
            << name;
        ++exported;
    }
    // The four tables add up to 81 exported names in all.
    EXPECT_EQ(exported, 13 + 26 + 13 + 29);  // the four tables
}

}  // namespace
}  // namespace quilmark
