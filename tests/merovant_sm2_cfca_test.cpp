// The reference enrolment library's SM2 functions of the CFCA provider family through the
// bridge, checked with the openssl command line: its requests verify with the default SM2
// identity, certificates an SM2 authority issues for them bind to the container's key in MY
// (where the certificate-store family lists them and signs with them), its signatures verify,
// encryption keys arrive in GM/T 0009 envelopes built here from openssl's parts, and bad input
// is refused with a text of its own.

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "service/certlist/cert_list.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/common/base64.h"
#include "service/der/ber_codec.h"
#include "service/enroll/cert_enroll_bridge.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"
#include "testing/case_name.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/enroll_test_support.h"

namespace quilmark {

namespace crypt = platform::crypt;
using enroll::EnrollList;

namespace {

using enrolltest::Base64Of;
using enrolltest::OctetsOf;
using enrolltest::ReferenceLibrary;
using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::WriteFileText;
using Bridge = enroll::CCertEnrollSM2CSPCFCA;

// This is the openssl option that sets the SM2 identity. The same string goes to -vfyopt for
// verifying requests, to -sigopt for signing and to -pkeyopt for checking signatures.
constexpr const char* kDistId = "distid:1234567812345678";
// The provider names are held as std::string so they compare with EnrollList entries and join
// error texts with +.
const std::string kSm2Provider(crypt::kSm2Provider);
const std::string kRsaProvider(crypt::kEnhancedProvider);
// These OIDs are given as integer arcs for the envelope encoder. Only kSm4Ecb is accepted; kSm1Ecb
// builds the envelope that the library refuses.
const std::vector<int> kSm4Ecb = {1, 2, 156, 10197, 1, 104, 1};
const std::vector<int> kSm1Ecb = {1, 2, 156, 10197, 1, 102, 1};

// These helpers convert between strings and octet sequences for the DER coder, the crypt API and
// files.
std::string TextOf(std::span<const uint8_t> octets) {
    return std::string(octets.begin(), octets.end());
}
std::vector<uint8_t> BytesOf(const std::string& octets) {
    return std::vector<uint8_t>(octets.begin(), octets.end());
}

// The GM/T 0009 SM2EnvelopedKey of its parts.
std::string Envelope(const std::vector<int>& algorithm, const std::string& sm2Cipher,
                     const std::string& point, const std::string& encryptedScalar) {
    // The algorithm OID sits in an inner sequence of its own. The point and the encrypted scalar
    // are passed with their lengths in bits: 65 octets give 520 and 32 give 256.
    der::BerEncoder der;
    std::vector<uint8_t> cipher = BytesOf(sm2Cipher), pub = BytesOf(point),
                         scalar = BytesOf(encryptedScalar);
    EXPECT_GT(der.put("{{O}ABB}", {algorithm, cipher, pub, static_cast<int>(pub.size() * 8), scalar,
                                   static_cast<int>(scalar.size() * 8)}),
              0);
    // The envelope is returned as raw DER octets in a string, and callers Base64 it before
    // importing.
    return TextOf(der.encoding());
}

// The fixture is new for each test, so the first certificate issued in a test has serial 0x2001,
// listed as "2001".
class MerovantSm2CfcaTest : public enrolltest::LibraryTest {
  protected:
    // A certificate of the test PKI's SM2 root for the Base64 PKCS #10 request, signed
    // SM2-with-SM3; PEM.
    std::string Issue(const std::string& p10, const std::string& extensions =
                                                  "keyUsage=digitalSignature,nonRepudiation\n") {
        WriteFileText(Path("request.der"), OctetsOf(p10));
        // The extensions file is always written, so the default argument gives every certificate
        // signing key usage.
        WriteFileText(Path("extensions"), extensions);
        // -vfyopt checks the request's SM2 signature under the identity. -sm3 with -sigopt makes
        // the certificate's own signature SM2-with-SM3 under the same identity.
        Openssl({"x509",
                 "-req",
                 "-inform",
                 "DER",
                 "-in",
                 Path("request.der"),
                 "-vfyopt",
                 kDistId,
                 "-CA",
                 pki().sm2Root.certPath,
                 "-CAkey",
                 pki().sm2Root.keyPath,
                 "-sm3",
                 "-sigopt",
                 kDistId,
                 "-days",
                 "30",
                 "-set_serial",
                 std::to_string(++serial_),
                 "-extfile",
                 Path("extensions"),
                 "-out",
                 Path("issued.pem")});
        return ReadFileText(Path("issued.pem"));
    }
    // The certificate's public key in a PEM file; its path.
    std::string PublicKeyFile(const std::string& certPem, const std::string& leaf) {
        // cert.pem is overwritten on each call. Each key goes to the file named by leaf, so two
        // keys can be held at once.
        WriteFileText(Path("cert.pem"), certPem);
        Openssl({"x509", "-in", Path("cert.pem"), "-pubkey", "-noout", "-out", Path(leaf)});
        return Path(leaf);
    }
    // Whether openssl verifies the DER SM2 signature of `content` with the default identity.
    bool Verifies(const std::string& publicKeyPath, const std::string& signature,
                  const std::string& content) {
        WriteFileText(Path("signature"), signature);
        WriteFileText(Path("content"), content);
        // -rawin with -digest sm3 makes pkeyutl hash the content itself under the identity. Only
        // the exit code counts, so a bad signature gives false and does not stop the test.
        return RunProgram({"openssl", "pkeyutl", "-verify", "-rawin", "-digest", "sm3", "-pkeyopt",
                           kDistId, "-pubin", "-inkey", publicKeyPath, "-sigfile",
                           Path("signature"), "-in", Path("content")})
                   .exitCode == 0;
    }
    // A new container with a signing key and the certificate issued for it (PEM).
    std::pair<std::string, std::string> Enrolled(Bridge& bridge, const std::string& dn) {
        // The certificate is issued but not imported, so the container stays without a
        // certificate.
        EnrollList made = bridge.sm_csp_cfca_genContainerP10Encpubkey(dn);
        EXPECT_TRUE(made.ok()) << bridge.getEnrollError();
        return {made.At(0), Issue(made.At(1))};
    }
    // The copy of the certificate in MY, with its properties.
    std::optional<crypt::Certificate> InMy(const std::string& certDer) {
        auto store = crypt::CertStore::Open("MY");
        // If MY cannot be opened, this gives nullopt, the same as when no copy is found.
        if (!store.ok()) return std::nullopt;
        for (auto& cert : store.value().Certificates()) {
            // The copy is matched by comparing the full DER octets.
            if (TextOf(cert.der()) == certDer) return cert;
        }
        return std::nullopt;
    }

    int serial_ = 0x2000;
};

TEST_F(MerovantSm2CfcaTest, RequestIssueImportListAndSign) {
    Bridge bridge(ReferenceLibrary(), false);
    // Exactly one provider is listed, and it is the SM2 one.
    EXPECT_EQ(bridge.sm_csp_cfca_listProvider().entries(), std::vector<std::string>{kSm2Provider});
    EnrollList made = bridge.sm_csp_cfca_genContainerP10Encpubkey(
        "CN=\xE5\xBC\xA0\xE4\xB8\x89, OU=Retail, O=Orvex, C=CN");
    ASSERT_TRUE(made.ok()) << bridge.getEnrollError();
    // The three entries are the container's name, the Base64 request and the Base64 encryption
    // public key.
    ASSERT_EQ(made.size(), 3u);
    const std::string container = made.At(0);

    // The request: signed SM2-with-SM3 (no parameters) with the default identity, an SM2 key.
    const std::string request = OctetsOf(made.At(1));
    WriteFileText(Path("request.der"), request);
    // The subject prints in RFC 2253 order, last RDN first, so the request keeps the written order
    // with CN first.
    EXPECT_EQ(Openssl({"req", "-inform", "DER", "-in", Path("request.der"), "-verify", "-vfyopt",
                       kDistId, "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb"}),
              "subject=C=CN,O=Orvex,OU=Retail,CN=\xE5\xBC\xA0\xE4\xB8\x89\n");
    const std::string sm2WithSm3NoParameters("\x30\x0A\x06\x08\x2A\x81\x1C\xCF\x55\x01\x83\x75\x03",
                                             13);
    // The DER is searched anywhere, not at a fixed offset.
    EXPECT_NE(request.find(sm2WithSm3NoParameters), std::string::npos);
    const std::string ecPublicKeyOnSm2(
        "\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01\x06\x08\x2A\x81\x1C\xCF\x55\x01\x82\x2D", 19);
    EXPECT_NE(request.find(ecPublicKeyOnSm2), std::string::npos);
    // The encryption public key: a SubjectPublicKeyInfo of another SM2 key.
    const std::string encryptionKey = OctetsOf(made.At(2));
    // Offset 4 lies just past the two-octet headers of the SubjectPublicKeyInfo and its
    // AlgorithmIdentifier, so this key is also declared an SM2 key.
    EXPECT_EQ(encryptionKey.find(ecPublicKeyOnSm2), 4u);
    // From 23 onward, that is 4 plus the 19 algorithm octets, comes the key's BIT STRING. It is
    // absent from the request, so the encryption key differs from the signing key.
    EXPECT_EQ(request.find(encryptionKey.substr(23)), std::string::npos);

    // Issued, imported into the current container, listed.
    const std::string certPem = Issue(made.At(1));
    const std::string certDer = DerOfPem(certPem);
    EXPECT_TRUE(bridge.sm_csp_cfca_importSignX509Cert("", certPem)) << bridge.getEnrollError();
    ASSERT_EQ(bridge.sm_csp_cfca_getCountOfCert(), 1);
    EnrollList info = bridge.sm_csp_cfca_getCertInfo(0);
    ASSERT_TRUE(info.ok());
    // Fields 4 and 5 are compared with themselves, so only the other six are checked. The subject
    // keeps its written form, and the serial 0x2001 shows in hex.
    EXPECT_EQ(info.entries(),
              (std::vector<std::string>{
                  kSm2Provider, container, "CN=\xE5\xBC\xA0\xE4\xB8\x89, OU=Retail, O=Orvex, C=CN",
                  pki().sm2Root.subject, info.At(4), info.At(5), "2001", "Signature"}));
    // With one certificate, index 1 is past the end.
    EXPECT_FALSE(bridge.sm_csp_cfca_getCertInfo(1).ok());
    // The RSA family's listing does not count the SM2 certificate.
    enroll::CCertEnrollRSACSP rsa(ReferenceLibrary(), false);
    EXPECT_EQ(rsa.rsa_csp_getCountOfCert(), 0);

    // In MY, bound to the container's signing key: the certificate-store family lists it as an
    // SM2 signing certificate and signs with it.
    auto cert = InMy(certDer);
    ASSERT_TRUE(cert.has_value());
    // The signing certificate carries key spec 2, while the encryption certificate in the envelope
    // test gets 1.
    EXPECT_EQ(cert->keyProvInfo(),
              (crypt::KeyProvInfo{container, kSm2Provider, crypt::kProvRsaFull, 2}));
    auto record = certlist::MakeCertListRecord(*cert, u"MY");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value().text(certlist::kCertType), u"SM2");
    EXPECT_EQ(record.value().text(certlist::kKeyUsage), u"signature");
    const std::string publicKey = PublicKeyFile(certPem, "public.pem");
    // The signature is made through the key-provider info on the MY copy and comes back as r then
    // s, 32 octets each.
    auto rs = certstore::SignSm2WithKeyProvider(*cert, BytesOf("form data"));
    ASSERT_TRUE(rs.ok());
    ASSERT_EQ(rs.value().size(), 64u);
    // r and s are wrapped into a DER ECDSA-Sig-Value, the form pkeyutl -verify reads.
    crypt::EcdsaSigPtr sig(ECDSA_SIG_new());
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(rs.value().data(), 32, nullptr),
                   BN_bin2bn(rs.value().data() + 32, 32, nullptr));
    auto sigDer = crypt::ToDer(i2d_ECDSA_SIG, sig.get());
    ASSERT_TRUE(sigDer.has_value());
    EXPECT_TRUE(Verifies(publicKey, TextOf(*sigDer), "form data"));

    // The library's own signature over the UTF-8 text.
    const std::string plain = "pay 100 \xE5\x85\x83";
    // The signature covers the UTF-8 octets of the text as given.
    std::string signature = bridge.sm_csp_cfca_signData(container, plain);
    ASSERT_NE(signature, "") << bridge.getEnrollError();
    EXPECT_TRUE(Verifies(publicKey, OctetsOf(signature), plain));
    // The same signature over a changed amount must fail.
    EXPECT_FALSE(Verifies(publicKey, OctetsOf(signature), "pay 900 \xE5\x85\x83"));
}

TEST_F(MerovantSm2CfcaTest, ProviderAndContainersOutliveTheLoadThatMadeThem) {
    std::string requestKey, generated;
    {
        Bridge bridge(ReferenceLibrary(), false);
        // The name is accepted with no error. The RSA provider's name is refused with a text that
        // names it.
        bridge.sm_csp_cfca_setProvider("orvex quilmark sm2 cryptographic provider");
        EXPECT_EQ(bridge.getEnrollError(), "");
        bridge.sm_csp_cfca_setProvider(kRsaProvider);
        EXPECT_EQ(bridge.getEnrollError(), "unknown SM2 provider " + kRsaProvider);

        // The generated container becomes the current one.
        generated = bridge.sm_csp_cfca_genContainer();
        ASSERT_NE(generated, "");
        // The container already exists, so the result has only two entries: the request and the
        // encryption key.
        EnrollList made = bridge.sm_csp_cfca_genP10Encpubkey(generated, "CN=Second");
        ASSERT_TRUE(made.ok()) << bridge.getEnrollError();
        ASSERT_EQ(made.size(), 2u);
        WriteFileText(Path("second.der"), OctetsOf(made.At(0)));
        // -pubkey writes the request's signing public key, which is kept to check the next load's
        // signature.
        Openssl({"req", "-inform", "DER", "-in", Path("second.der"), "-verify", "-vfyopt", kDistId,
                 "-pubkey", "-noout", "-out", Path("second.pub")});
        requestKey = Path("second.pub");
    }
    // The next load signs in the current container with the key of that request.
    Bridge bridge(ReferenceLibrary(), false);
    // The empty name selects the current container left by the previous load. Verifying with that
    // request's key shows the container is `generated`.
    std::string signature = bridge.sm_csp_cfca_signData("", "next request");
    ASSERT_NE(signature, "") << bridge.getEnrollError();
    EXPECT_TRUE(Verifies(requestKey, OctetsOf(signature), "next request"));

    // Creating and then deleting a named container both leave the error empty.
    EXPECT_TRUE(bridge.sm_csp_cfca_createContainer("plain"));
    EXPECT_EQ(bridge.getEnrollError(), "");
    EXPECT_TRUE(bridge.sm_csp_cfca_deleteContainer("plain"));
    EXPECT_EQ(bridge.getEnrollError(), "");
    // Naming the SM2 provider deletes `generated`, and signing in it afterwards fails with a text
    // that names it.
    EXPECT_TRUE(bridge.sm_csp_cfca_delContainer(kSm2Provider, generated));
    EXPECT_EQ(bridge.getEnrollError(), "");
    EXPECT_EQ(bridge.sm_csp_cfca_signData(generated, "x"), "");
    EXPECT_EQ(bridge.getEnrollError(), "SM2 container " + generated + " does not exist");
}

TEST_F(MerovantSm2CfcaTest, EncryptionKeyArrivesInItsEnvelope) {
    Bridge bridge(ReferenceLibrary(), false);
    EnrollList made = bridge.sm_csp_cfca_genContainerP10Encpubkey("CN=Holder, O=Orvex, C=CN");
    ASSERT_TRUE(made.ok()) << bridge.getEnrollError();
    const std::string container = made.At(0);
    const std::string signCert = Issue(made.At(1));
    ASSERT_TRUE(bridge.sm_csp_cfca_importSignX509Cert(container, signCert));
    // made.At(2) is the container's encryption public key, and the SM4 key gets wrapped to it.
    WriteFileText(Path("temporary.der"), OctetsOf(made.At(2)));

    // The authority's encryption key pair and its certificate.
    Openssl({"genpkey", "-algorithm", "SM2", "-out", Path("enc.pem")});
    Openssl({"req", "-new", "-key", Path("enc.pem"), "-subj", "/CN=Holder", "-sm3", "-sigopt",
             kDistId, "-outform", "DER", "-out", Path("enc.csr")});
    // The authority's encryption certificate gets encipherment key usage instead of the default
    // signing usage.
    const std::string encCert = Issue(Base64Of(ReadFileText(Path("enc.csr"))),
                                      "keyUsage=keyEncipherment,dataEncipherment\n");
    // The private key is written as DER ECPrivateKey, and its version and private scalar are read
    // next. The scalar must be 32 octets.
    Openssl({"ec", "-in", Path("enc.pem"), "-outform", "DER", "-out", Path("enc.ec")});
    der::BerDecoder ecKey(BytesOf(ReadFileText(Path("enc.ec"))));
    int version = 0;
    std::vector<uint8_t> scalar, point;
    ASSERT_EQ(ecKey.get("{io", {&version, &scalar}), 0);
    ASSERT_EQ(scalar.size(), 32u);
    Openssl(
        {"pkey", "-in", Path("enc.pem"), "-pubout", "-outform", "DER", "-out", Path("enc.spki")});
    der::BerDecoder spki(BytesOf(ReadFileText(Path("enc.spki"))));
    int bits = 0;
    // point receives the public key octets that go into the envelope.
    ASSERT_EQ(spki.get("{xB}", {&point, &bits}), 0);

    // Its parts: the SM4 key encrypted to the temporary key pair, the scalar under the SM4 key.
    auto sm4Encrypt = [&](const std::string& keyHex, const std::string& plainPath) {
        // ECB without padding needs input in multiples of 16 octets, so the 32-octet scalar comes
        // back as 32.
        Openssl(
            {"enc", "-sm4-ecb", "-nopad", "-K", keyHex, "-in", plainPath, "-out", Path("sm4.out")});
        return ReadFileText(Path("sm4.out"));
    };
    // This encrypts to the SM2 public key held in the DER file keyDer.
    auto sm2Encrypt = [&](const std::string& octets, const std::string& keyDer) {
        WriteFileText(Path("sm2.in"), octets);
        Openssl({"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", keyDer, "-in",
                 Path("sm2.in"), "-out", Path("sm2.out")});
        return ReadFileText(Path("sm2.out"));
    };
    // A 16-octet SM4 key: this text is what gets wrapped to the container.
    const std::string sm4Key = "0123456789abcdef";
    WriteFileText(Path("scalar"), TextOf(scalar));
    // The scalar is encrypted under the key that is given to sm4Encrypt in hex.
    const std::string encryptedScalar =
        sm4Encrypt("30313233343536373839616263646566", Path("scalar"));
    ASSERT_EQ(encryptedScalar.size(), 32u);
    // The SM4 key is encrypted to the container's encryption public key.
    const std::string wrapped = sm2Encrypt(sm4Key, Path("temporary.der"));
    // This is the good envelope, and each refusal below changes one part of it.
    const std::string good = Envelope(kSm4Ecb, wrapped, TextOf(point), encryptedScalar);

    Openssl({"genpkey", "-algorithm", "SM2", "-out", Path("other.pem")});
    Openssl({"pkey", "-in", Path("other.pem"), "-pubout", "-outform", "DER", "-out",
             Path("other.spki")});
    // Skipping 26 octets passes the 23 of the SubjectPublicKeyInfo and AlgorithmIdentifier headers
    // and the BIT STRING's tag, length and unused-bits octets. What remains is the 65-octet
    // uncompressed point.
    const std::string otherPoint = ReadFileText(Path("other.spki")).substr(26);
    ASSERT_EQ(otherPoint.size(), 65u);

    // Describes one bad import: the certificate, the Base64 envelope and the exact error expected.
    struct Refused {
        const char* name;
        std::string cert;
        std::string envelope;  // Base64
        const char* text;
    };
    // An SM4 key that opens but is wrong decrypts to a scalar that does not match the point, as
    // does a replaced point. An empty certificate counts as not Base64.
    const Refused refused[] = {
        {"NotBase64", encCert, "*** ***", "the encrypted private key is not Base64"},
        {"NotAnEnvelope", encCert, Base64Of("\x30\x03\x02\x01\x01"),
         "the encrypted private key is not an SM2EnvelopedKey"},
        {"Sm1Algorithm", encCert,
         Base64Of(Envelope(kSm1Ecb, wrapped, TextOf(point), encryptedScalar)),
         "the private key is not encrypted with SM4-ECB"},
        {"ShortScalar", encCert,
         Base64Of(Envelope(kSm4Ecb, wrapped, TextOf(point), encryptedScalar.substr(0, 16))),
         "the encrypted private key does not have 32 octets"},
        {"WrappedForAnotherKey", encCert,
         Base64Of(Envelope(kSm4Ecb, sm2Encrypt(sm4Key, Path("other.spki")), TextOf(point),
                           encryptedScalar)),
         "the symmetric key does not open with the container's key"},
        {"AnotherSm4Key", encCert,
         Base64Of(Envelope(kSm4Ecb, sm2Encrypt("fedcba9876543210", Path("temporary.der")),
                           TextOf(point), encryptedScalar)),
         "the private key does not match the public key sent with it"},
        {"AnotherPublicKey", encCert,
         Base64Of(Envelope(kSm4Ecb, wrapped, otherPoint, encryptedScalar)),
         "the private key does not match the public key sent with it"},
        {"CertificateOfTheSigningKey", signCert, Base64Of(good),
         "the encrypted private key does not belong to the certificate"},
        {"NoCertificate", "", Base64Of(good), "the certificate is not Base64"},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(bridge.sm_csp_cfca_importEncX509Cert(container, c.cert, c.envelope));
        EXPECT_EQ(bridge.getEnrollError(), c.text);
    }
    // None of the refused imports added a certificate, so only the signing one is listed.
    EXPECT_EQ(bridge.sm_csp_cfca_getCountOfCert(), 1);

    // The right one: stored as the exchange key, the certificate bound to it in MY.
    EXPECT_TRUE(bridge.sm_csp_cfca_importEncX509Cert("", encCert, Base64Of(good)))
        << bridge.getEnrollError();
    // The empty name selected `container`, which now lists two certificates, the encryption one
    // second.
    ASSERT_EQ(bridge.sm_csp_cfca_getCountOfCert(), 2);
    EXPECT_EQ(bridge.sm_csp_cfca_getCertInfo(1).At(7), "Encryption");
    auto cert = InMy(DerOfPem(encCert));
    ASSERT_TRUE(cert.has_value());
    EXPECT_EQ(cert->keyProvInfo(),
              (crypt::KeyProvInfo{container, kSm2Provider, crypt::kProvRsaFull, 1}));
    // Acquiring the private key through the certificate gives key spec 1, the exchange key.
    auto key = crypt::AcquireCertificatePrivateKey(*cert);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key.value().keySpec, 1u);
    // The temporary key pair went with the import: the same envelope no longer opens.
    EXPECT_FALSE(bridge.sm_csp_cfca_importEncX509Cert(container, encCert, Base64Of(good)));
    // This is the same text as the WrappedForAnotherKey case.
    EXPECT_EQ(bridge.getEnrollError(), "the symmetric key does not open with the container's key");
    // Without an envelope the certificate binds to the exchange key it belongs to.
    EXPECT_TRUE(bridge.sm_csp_cfca_importEncX509Cert(container, encCert, ""))
        << bridge.getEnrollError();
    // The signing certificate's key is not the exchange key, so it cannot bind as the encryption
    // certificate.
    EXPECT_FALSE(bridge.sm_csp_cfca_importEncX509Cert(container, signCert, ""));
}

// A call the library refuses, made after Prepared: `container` is the current container with a
// signing key, `other` a second one, `otherCert` the certificate of other's key.
struct Prepared {
    // rsaCert is a certificate of the test PKI whose key is not SM2.
    std::string container, other, otherCert, rsaCert;
};
struct Refusal {
    const char* name;
    std::function<bool(Bridge&, const Prepared&)> call;  // true when the library took it
    std::string text;  // getEnrollError afterwards; "<container>" stands for the container
};
void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

// Where a call can return true while setting an error, the lambda also requires an empty error
// before it counts the call as taken.
const Refusal kRefusals[] = {
    {"ImportNotBase64",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_importSignX509Cert(p.container, "@@@@");
     },
     "the certificate is not Base64"},
    {"ImportNotACertificate",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_importSignX509Cert(p.container, Base64Of("certificate"));
     },
     "the certificate cannot be decoded"},
    {"ImportIntoUnknownContainer",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_importSignX509Cert("{none}", p.otherCert);
     },
     "SM2 container {none} does not exist"},
    {"ImportCertificateOfAnotherKey",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_importSignX509Cert(p.container, p.otherCert);
     },
     "the certificate does not belong to the signing key of SM2 container <container>"},
    {"ImportRsaCertificate",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_importSignX509Cert(p.container, p.rsaCert);
     },
     "the certificate does not carry an SM2 public key"},
    {"ImportIntoEmptyContainer",
     [](Bridge& b, const Prepared& p) {
         // If creating "bare" fails, && skips the import and the error text differs from the one
         // expected.
         return b.sm_csp_cfca_createContainer("bare") &&
                b.sm_csp_cfca_importSignX509Cert("bare", p.otherCert);
     },
     "SM2 container bare holds no signing key"},
    {"ImportEncryptionWithoutExchangeKey",
     [](Bridge& b, const Prepared& p) {
         // other holds only a signing key, so even its own certificate cannot go in as the
         // encryption certificate.
         return b.sm_csp_cfca_importEncX509Cert(p.other, p.otherCert, "");
     },
     "SM2 container <other> holds no encryption key"},
    {"SignInUnknownContainer",
     [](Bridge& b, const Prepared&) { return b.sm_csp_cfca_signData("{none}", "x") != ""; },
     "SM2 container {none} does not exist"},
    {"RequestWithoutPairs",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_genP10Encpubkey(p.container, "CN").ok();
     },
     "\"CN\" is not a key=value pair"},
    {"RequestWithEmptyName",
     [](Bridge& b, const Prepared&) { return b.sm_csp_cfca_genContainerP10Encpubkey("").ok(); },
     "the distinguished name is empty"},
    {"RequestInUnknownContainer",
     [](Bridge& b, const Prepared&) {
         return b.sm_csp_cfca_genP10Encpubkey("{none}", "CN=x").ok();
     },
     "SM2 container {none} does not exist"},
    {"CreateExistingContainer",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_createContainer(p.container) && b.getEnrollError().empty();
     },
     "SM2 container <container> cannot be created (it may exist)"},
    {"DeleteWithRsaProvider",
     [](Bridge& b, const Prepared& p) {
         return b.sm_csp_cfca_delContainer(kRsaProvider, p.container) && b.getEnrollError().empty();
     },
     "unknown SM2 provider " + kRsaProvider},
    {"DeleteUnknownContainer",
     [](Bridge& b, const Prepared&) {
         return b.sm_csp_cfca_deleteContainer("{none}") && b.getEnrollError().empty();
     },
     "SM2 container {none} does not exist"},
    {"InfoPastTheEnd", [](Bridge& b, const Prepared&) { return b.sm_csp_cfca_getCertInfo(0).ok(); },
     "no SM2 certificate at index 0"},
};

class MerovantSm2CfcaRefusalTest : public MerovantSm2CfcaTest,
                                   public ::testing::WithParamInterface<Refusal> {};

TEST_P(MerovantSm2CfcaRefusalTest, RefusesWithItsTextAndKeepsMyUnchanged) {
    Bridge bridge(ReferenceLibrary(), false);
    Prepared prepared;
    // other is made first and container second, so container, made last, is the current one.
    std::tie(prepared.other, prepared.otherCert) = Enrolled(bridge, "CN=Other");
    prepared.container = bridge.sm_csp_cfca_genContainerP10Encpubkey("CN=Mine").At(0);
    prepared.rsaCert = ReadFileText(pki().userSign.certPath);
    ASSERT_NE(prepared.container, "");

    EXPECT_FALSE(GetParam().call(bridge, prepared));
    std::string text = GetParam().text;
    // Each mark's first occurrence is replaced with the real container name.
    for (const auto& [mark, value] :
         {std::pair{"<container>", prepared.container}, std::pair{"<other>", prepared.other}}) {
        if (auto at = text.find(mark); at != std::string::npos) {
            text.replace(at, std::string(mark).size(), value);
        }
    }
    EXPECT_EQ(bridge.getEnrollError(), text);
    // The setup issues certificates but imports none, so a refused call must leave the count at 0.
    // This is also why index 0 is past the end for InfoPastTheEnd.
    EXPECT_EQ(bridge.sm_csp_cfca_getCountOfCert(), 0);
    // The containers are still whole: the current one still signs.
    EXPECT_NE(bridge.sm_csp_cfca_signData(prepared.container, "still here"), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, MerovantSm2CfcaRefusalTest, ::testing::ValuesIn(kRefusals),
                         quilmark::testing::CaseName());

}  // namespace
}  // namespace quilmark
