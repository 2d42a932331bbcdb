// The test PKI itself: what later tests rely on.

#include "testing/pki/test_pki.h"

#include <gtest/gtest.h>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_provider.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace quilmark::testing {
namespace {

using namespace quilmark::platform::crypt;

// The DER of the signatureAlgorithm parameters as they stand in the certificate; "" if absent.
std::string SignatureParameters(const X509* cert) {
    // X509_get0_signature fills only the outputs it is given, so passing null for the signature
    // asks for the signatureAlgorithm alone.
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, cert);
    const void* value = nullptr;
    int type = 0;
    X509_ALGOR_get0(nullptr, &type, &value, algorithm);
    // Absent parameters read as V_ASN1_UNDEF and give the empty text, which the SM2 root and
    // sm2User expect. An explicit NULL, as in sm2UserNull and the RSA certificates, gives "NULL",
    // and any other type gives "other".
    if (type == V_ASN1_UNDEF) return "";
    return type == V_ASN1_NULL ? "NULL" : "other";
}

// Whether the SM2 signature of `cert` is right for the key of `issuer` with the default identity.
bool Sm2SignatureVerifies(X509* cert, X509* issuer) {
    // The issuer's public key goes through AsSm2Key before the digest is set up. The check then
    // runs over a fresh DER encoding of the certificate's to-be-signed part.
    EvpPkeyPtr key = AsSm2Key(EvpPkeyPtr(X509_get_pubkey(issuer)));
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    unsigned char* tbs = nullptr;
    // i2d_re_X509_tbs allocates the encoding into tbs, which is released with OPENSSL_free below
    // whatever the verification's outcome.
    int tbsSize = i2d_re_X509_tbs(cert, &tbs);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Only a return of 1 from EVP_DigestVerify counts as a match; 0 and negative error returns
    // both give false.
    bool ok = InitSm2Digest(ctx.get(), key.get(), false) &&
              EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(signature),
                               static_cast<size_t>(ASN1_STRING_length(signature)), tbs,
                               static_cast<size_t>(tbsSize)) == 1;
    OPENSSL_free(tbs);
    return ok;
}

TEST(TestPkiTest, CertificatesHaveTheAdvertisedProperties) {
    const TestPki& pki = TestPki::Shared();
    struct Case {
        const PkiCert& cert;
        KeyType keyType;
        std::string signatureParameters;
    } cases[] = {
        {pki.rsaRoot, KeyType::kRsa, "NULL"}, {pki.userSign, KeyType::kRsa, "NULL"},
        {pki.peer, KeyType::kRsa, "NULL"},    {pki.sm2Root, KeyType::kSm2, ""},
        {pki.sm2User, KeyType::kSm2, ""},     {pki.sm2UserNull, KeyType::kSm2, "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert.label);
        // Each certificate is parsed from its DER with the Certificate class; a parse failure ends
        // this case's checks.
        auto cert = Certificate::FromDer(c.cert.der);
        ASSERT_TRUE(cert.ok());
        EXPECT_EQ(c.keyType, CertKeyType(cert->x509()));
        EXPECT_EQ(c.signatureParameters, SignatureParameters(cert->x509()));
        auto keyParameters = PublicKeyAlgorithmParameters(cert->x509());
        ASSERT_TRUE(keyParameters.has_value());
        if (c.keyType == KeyType::kSm2) {
            // The curve 1.2.156.10197.1.301 and an uncompressed point.
            EXPECT_EQ((Bytes{0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D}),
                      *keyParameters);
            // 65 octets: the 0x04 prefix followed by the 32-octet x and y coordinates.
            Bytes point = PublicKeyOctets(cert->x509());
            ASSERT_EQ(65u, point.size());
            EXPECT_EQ(0x04, point[0]);
        } else {
            // RSA keys carry the DER NULL, 05 00, as their algorithm parameters.
            EXPECT_EQ((Bytes{0x05, 0x00}), *keyParameters);
        }
        // The openssl command line reads every certificate.
        EXPECT_EQ(0, RunProgram({"openssl", "x509", "-noout", "-in", c.cert.certPath}).exitCode);
    }
    // The SM2 root's key must verify both SM2 user certificates, whether or not their
    // signatureAlgorithm has NULL parameters.
    auto root = Certificate::FromDer(pki.sm2Root.der);
    for (const PkiCert* user : {&pki.sm2User, &pki.sm2UserNull}) {
        auto cert = Certificate::FromDer(user->der);
        EXPECT_TRUE(Sm2SignatureVerifies(cert->x509(), root->x509())) << user->label;
    }
    // A serial with the top bit set, so its text starts with the INTEGER's zero octet.
    EXPECT_EQ("00", pki.userSign.serialText.substr(0, 2));
    // The subject text lists the attributes from C to CN, each as name=value, joined by a comma
    // and a blank.
    EXPECT_EQ("C=CN, O=Orvex Test, OU=Users, CN=User Sign", pki.userSign.subject);
}

TEST(TestPkiTest, InstallsStoresAndKeys) {
    ScopedProfile profile;
    const TestPki& pki = TestPki::Shared();
    pki.Install();
    for (const PkiCert* c : pki.All()) {
        SCOPED_TRACE(c->label);
        // Certificates that name no store are not installed, so they are skipped.
        if (c->store.empty()) continue;
        auto cert = Certificate::FromDer(c->der);
        auto stored = CertStore::Open(c->store)->Find(*cert);
        ASSERT_TRUE(stored.ok());
        // Key provider information is present exactly when the certificate names a container, and
        // then its private key must be obtainable.
        EXPECT_EQ(!c->container.empty(), stored->keyProvInfo().has_value());
        if (!c->container.empty()) {
            EXPECT_TRUE(AcquireCertificatePrivateKey(*stored).ok());
        }
    }
    EXPECT_EQ(1u, CertStore::Open("CA")->Crls().size());
    EXPECT_EQ(1u, CertStore::Open("ROOT")->Crls().size());
    // Installing again changes nothing.
    std::string my = ReadFileText(profile.root() + "/certstore/stores/MY/certificates");
    // The MY store file is captured before the second Install and compared byte for byte after it,
    // so a duplicated entry would show.
    pki.Install();
    EXPECT_EQ(my, ReadFileText(profile.root() + "/certstore/stores/MY/certificates"));
}

}  // namespace
}  // namespace quilmark::testing
