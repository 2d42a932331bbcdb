// Providers, hash objects and key operations; signatures checked with the openssl command line.

#include "service/platform/crypt/crypt_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace quilmark::platform::crypt {
namespace {

using quilmark::testing::PkiCert;
using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::TestPki;
using quilmark::testing::WriteFileText;

const std::string kMessage = "message to sign\r\n\x01\x02";

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string ToText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
Bytes Reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// CryptoAPI's SM2 order (r, s each least significant first) to DER and back.
Bytes Sm2Der(const Bytes& le) {
    Bytes r(le.rend() - 32, le.rend()), s(le.rbegin(), le.rbegin() + 32);
    EcdsaSigPtr sig(ECDSA_SIG_new());
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(r.data(), 32, nullptr), BN_bin2bn(s.data(), 32, nullptr));
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig.get(), &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Bytes Sm2LittleEndian(const Bytes& der) {
    const unsigned char* p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    Bytes out(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32);
    std::reverse(out.begin(), out.begin() + 32);
    std::reverse(out.begin() + 32, out.end());
    return out;
}

class CryptProviderTest : public ::testing::Test {
  protected:
    void SetUp() override { pki().Install(); }
    static const TestPki& pki() { return TestPki::Shared(); }
    std::string Path(const std::string& leaf) const { return profile_.folder() + "/" + leaf; }
    static Certificate Stored(const PkiCert& c) {
        auto cert = Certificate::FromDer(c.der);
        return *CertStore::Open(c.store)->Find(*cert);
    }
    // The certificate's public key as a PEM file.
    std::string PublicKeyFile(const PkiCert& c) {
        auto run = RunProgram({"openssl", "x509", "-in", c.certPath, "-pubkey", "-noout"});
        EXPECT_EQ(0, run.exitCode);
        std::string path = Path(c.label + ".pub.pem");
        WriteFileText(path, run.out);
        return path;
    }
    Result<Bytes> Sign(const PkiCert& c, uint32_t algId, const std::string& message) {
        auto provider = CryptProvider::Acquire(c.container, c.provider, c.providerType);
        if (!provider.ok()) return provider.failure();
        auto hash = provider->CreateHash(algId);
        if (!hash.ok()) return hash.failure();
        if (Status added = hash->HashData(ToBytes(message)); !added.ok()) return added.failure();
        return provider->SignHash(*hash, c.keySpec);
    }

    quilmark::testing::ScopedProfile profile_;
};

TEST_F(CryptProviderTest, AcquiresProvidersByNameAndType) {
    struct Case {
        std::string container;
        std::string_view provider;
        uint32_t type;
        std::optional<CryptError> expected;  // nullopt: acquired
    } cases[] = {
        {"", "Microsoft Base Cryptographic Provider v1.0", 1, std::nullopt},
        {"", "Microsoft Enhanced Cryptographic Provider v1.0", 1, std::nullopt},
        {"", "microsoft enhanced cryptographic provider V1.0", 1, std::nullopt},
        {"", "Microsoft Strong Cryptographic Provider", 1, std::nullopt},
        {"", "Microsoft Enhanced RSA and AES Cryptographic Provider", 24, std::nullopt},
        {"", "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24, std::nullopt},
        {"", kSm2Provider, 1, std::nullopt},
        {"", "Microsoft Enhanced Cryptographic Provider v1.0", 24, CryptError::kBadProvider},
        {"", "Microsoft Enhanced RSA and AES Cryptographic Provider", 1, CryptError::kBadProvider},
        {"", "Some Vendor CSP", 1, CryptError::kBadProvider},
        // RSA providers share containers; the SM2 provider has its own.
        {pki().userSign.container, kEnhancedProvider, 1, std::nullopt},
        {pki().userSign.container, kAesProvider, 24, std::nullopt},
        {pki().userSign.container, kSm2Provider, 1, CryptError::kBadKeyset},
        {pki().sm2User.container, kSm2Provider, 1, std::nullopt},
        {"no such container", kEnhancedProvider, 1, CryptError::kBadKeyset},
        {"../../stores/MY", kEnhancedProvider, 1, CryptError::kBadKeyset},
    };
    for (const auto& c : cases) {
        auto provider = CryptProvider::Acquire(c.container, c.provider, c.type);
        SCOPED_TRACE(std::string(c.provider) + " / " + c.container);
        if (c.expected) {
            ASSERT_FALSE(provider.ok());
            EXPECT_EQ(*c.expected, provider.code());
        } else {
            EXPECT_TRUE(provider.ok());
        }
    }
}

TEST_F(CryptProviderTest, OffersTheHashesOfEachProvider) {
    struct Case {
        std::string_view provider;
        uint32_t type;
        uint32_t algId;
        size_t size;  // 0: not offered
    } cases[] = {
        {kEnhancedProvider, 1, kCalgMd5, 16},   {kEnhancedProvider, 1, kCalgSha1, 20},
        {kEnhancedProvider, 1, kCalgSha256, 0}, {kEnhancedProvider, 1, kCalgSm3, 0},
        {kAesProvider, 24, kCalgSha256, 32},    {kAesProvider, 24, kCalgSha1, 20},
        {kSm2Provider, 1, kCalgSm3, 32},        {kSm2Provider, 1, kCalgSha1, 0},
        {kAesProvider, 24, 0x8001, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.algId));
        auto provider = CryptProvider::AcquireVerifyContext(c.provider, c.type);
        ASSERT_TRUE(provider.ok());
        auto hash = provider->CreateHash(c.algId);
        if (c.size == 0) {
            ASSERT_FALSE(hash.ok());
            EXPECT_EQ(CryptError::kBadAlgorithm, hash.code());
        } else {
            ASSERT_TRUE(hash.ok());
            EXPECT_EQ(c.size, hash->HashSize());
        }
    }
}

TEST_F(CryptProviderTest, RsaSignaturesComeLeastSignificantFirstAndVerifyWithOpenssl) {
    struct Case {
        const PkiCert& cert;
        uint32_t algId;
        const char* digest;
    } cases[] = {
        {pki().userSign, kCalgMd5, "-md5"},
        {pki().userSign, kCalgSha1, "-sha1"},
        {pki().userExchange, kCalgSha1, "-sha1"},
        {pki().userExchange, kCalgSha256, "-sha256"},
    };
    WriteFileText(Path("message"), kMessage);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert.label) + c.digest);
        auto signature = Sign(c.cert, c.algId, kMessage);
        ASSERT_TRUE(signature.ok()) << ErrorText(signature.code());
        WriteFileText(Path("signature"), ToText(Reversed(*signature)));
        auto run = RunProgram({"openssl", "dgst", c.digest, "-verify", PublicKeyFile(c.cert),
                               "-signature", Path("signature"), Path("message")});
        EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    }
    // The container holds no exchange key for a signature certificate.
    auto wrongKey = CryptProvider::Acquire(pki().userSign.container, kEnhancedProvider, 1);
    auto hash = wrongKey->CreateHash(kCalgSha1);
    EXPECT_EQ(CryptError::kNoKey, wrongKey->SignHash(*hash, kAtKeyExchange).code());
}

TEST_F(CryptProviderTest, SignsAGivenHashValue) {
    const PkiCert& cert = pki().userSign;
    auto provider = CryptProvider::Acquire(cert.container, cert.provider, cert.providerType);
    auto hash = provider->CreateHash(kCalgSha1);
    ASSERT_TRUE(hash.ok());
    EXPECT_EQ(CryptError::kBadLength, hash->SetHashValue(Bytes(32, 0x11)).code());
    Bytes digest(20);
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(hash->SetHashValue(digest).ok());
    EXPECT_EQ(CryptError::kBadHashState, hash->HashData(ToBytes("more")).code());
    auto signature = provider->SignHash(*hash, cert.keySpec);
    ASSERT_TRUE(signature.ok());
    WriteFileText(Path("digest"), ToText(digest));
    WriteFileText(Path("signature"), ToText(Reversed(*signature)));
    auto run = RunProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", PublicKeyFile(cert),
                           "-pkeyopt", "digest:sha1", "-in", Path("digest"), "-sigfile",
                           Path("signature")});
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
}

TEST_F(CryptProviderTest, VerifiesOpensslRsaSignatures) {
    const PkiCert& cert = pki().userExchange;
    WriteFileText(Path("message"), kMessage);
    ASSERT_EQ(0, RunProgram({"openssl", "dgst", "-sha256", "-sign", cert.keyPath, "-out",
                             Path("signature"), Path("message")})
                     .exitCode);
    Bytes signature = Reversed(ToBytes(ReadFileText(Path("signature"))));
    auto provider = CryptProvider::AcquireVerifyContext(kAesProvider, kProvRsaAes);
    auto key = provider->ImportPublicKeyInfo(Stored(cert));
    ASSERT_TRUE(key.ok());
    EXPECT_FALSE(key->sm2());
    struct Case {
        std::string message;
        Bytes signature;
        bool valid;
    } cases[] = {
        {kMessage, signature, true},
        {kMessage + "x", signature, false},
        {kMessage, Bytes(signature.begin() + 1, signature.end()), false},
    };
    for (const auto& c : cases) {
        auto hash = provider->CreateHash(kCalgSha256);
        ASSERT_TRUE(hash->HashData(ToBytes(c.message)).ok());
        Status verified = provider->VerifySignature(*hash, c.signature, *key);
        EXPECT_EQ(c.valid, verified.ok());
        if (!c.valid) {
            EXPECT_EQ(CryptError::kBadSignature, verified.code());
        }
    }
}

TEST_F(CryptProviderTest, Sm2SignaturesUseTheDefaultIdentityBothWays) {
    const PkiCert& cert = pki().sm2User;
    WriteFileText(Path("message"), kMessage);
    // Ours, checked by openssl.
    auto signature = Sign(cert, kCalgSm3, kMessage);
    ASSERT_TRUE(signature.ok()) << ErrorText(signature.code());
    ASSERT_EQ(64u, signature->size());
    WriteFileText(Path("signature"), ToText(Sm2Der(*signature)));
    auto run =
        RunProgram({"openssl", "dgst", "-sm3", "-verify", PublicKeyFile(cert), "-sigopt",
                    "distid:1234567812345678", "-signature", Path("signature"), Path("message")});
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;

    // Openssl's, checked by us.
    ASSERT_EQ(0, RunProgram({"openssl", "dgst", "-sm3", "-sign", cert.keyPath, "-sigopt",
                             "distid:1234567812345678", "-out", Path("theirs"), Path("message")})
                     .exitCode);
    Bytes theirs = Sm2LittleEndian(ToBytes(ReadFileText(Path("theirs"))));
    auto provider = CryptProvider::AcquireVerifyContext(kSm2Provider, kProvRsaFull);
    auto key = provider->ImportPublicKeyInfo(Stored(cert));
    ASSERT_TRUE(key.ok());
    EXPECT_TRUE(key->sm2());
    for (bool intact : {true, false}) {
        auto hash = provider->CreateHash(kCalgSm3);
        ASSERT_TRUE(hash->HashData(ToBytes(intact ? kMessage : kMessage + "!")).ok());
        EXPECT_EQ(intact, provider->VerifySignature(*hash, theirs, *key).ok());
    }
}

TEST_F(CryptProviderTest, AcquiresTheKeyOfACertificate) {
    struct Case {
        const PkiCert& cert;
        std::string_view provider;
        uint32_t keySpec;
    } cases[] = {
        {pki().userSign, kEnhancedProvider, kAtSignature},
        {pki().userExchange, kAesProvider, kAtKeyExchange},
        {pki().sm2User, kSm2Provider, kAtSignature},
    };
    for (const auto& c : cases) {
        auto key = AcquireCertificatePrivateKey(Stored(c.cert));
        ASSERT_TRUE(key.ok()) << c.cert.label;
        EXPECT_EQ(c.provider, key->provider.info().name);
        EXPECT_EQ(c.keySpec, key->keySpec);
    }
    // No key-provider information; information that names another certificate's key.
    EXPECT_EQ(CryptError::kNoKeyProperty, AcquireCertificatePrivateKey(Stored(pki().peer)).code());
    Certificate borrowed = Stored(pki().userRevoked);
    borrowed.set_keyProvInfo(Stored(pki().userSign).keyProvInfo());
    EXPECT_EQ(CryptError::kNoKeyProperty, AcquireCertificatePrivateKey(borrowed).code());
}

TEST(DigestOidTest, MapsTheServiceDigests) {
    struct Case {
        const char* oid;
        std::optional<uint32_t> algId;
    } cases[] = {
        {"1.2.840.113549.2.5", kCalgMd5},         {"1.3.14.3.2.26", kCalgSha1},
        {"2.16.840.1.101.3.4.2.1", kCalgSha256},  {"1.2.156.10197.1.401", kCalgSm3},
        {"2.16.840.1.101.3.4.2.3", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.algId, DigestOidToAlgId(c.oid)) << c.oid;
}

}  // namespace
}  // namespace quilmark::platform::crypt
