// Message functions against the openssl command line, in both directions.

#include "service/platform/crypt/crypt_message.h"

#include <gtest/gtest.h>

#include <string>

#include "service/platform/crypt/cert_text.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace quilmark::platform::crypt {
namespace {

using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::TestPki;
using quilmark::testing::WriteFileText;

// Binary content: line ends and a NUL must come through unchanged.
const std::string kContent = std::string("first line\r\nsecond\n\0third \xE4\xB8\xAD", 29);

// Copies byte for byte, so the NUL and the high bytes of kContent survive the round trip through
// files and the layer.
Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string ToText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each test installs the shared test PKI and gets its own profile folder for the files it hands to
// openssl.
class CryptMessageTest : public ::testing::Test {
  protected:
    void SetUp() override { pki().Install(); }
    static const TestPki& pki() { return TestPki::Shared(); }
    std::string Path(const std::string& leaf) const { return profile_.folder() + "/" + leaf; }
    // Prefers the copy held in the certificate's store, MY when the PKI names none. That copy can
    // carry store properties such as key-provider information. Falls back to the bare certificate
    // parsed from DER when the store does not open or has no match.
    static Certificate Cert(const quilmark::testing::PkiCert& c) {
        auto cert = Certificate::FromDer(c.der);
        auto my = CertStore::Open(c.store.empty() ? "MY" : c.store);
        if (my.ok()) {
            if (auto stored = my->Find(*cert); stored.ok()) return *stored;
        }
        return *cert;
    }

    quilmark::testing::ScopedProfile profile_;
};

struct DigestCase {
    const char* oid;
    const char* opensslName;
};

// Each row pairs a digest's object identifier with openssl's -md name for the same digest, so both
// directions run over the same three digests.
const DigestCase kDigests[] = {
    {"1.3.14.3.2.26", "sha1"},
    {"1.2.840.113549.2.5", "md5"},
    {"2.16.840.1.101.3.4.2.1", "sha256"},
};

TEST_F(CryptMessageTest, LayerSignaturesVerifyWithOpenssl) {
    WriteFileText(Path("content"), kContent);
    for (const auto& digest : kDigests) {
        // Attached and detached signatures for each digest make six messages.
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(digest.opensslName) + (detached ? " detached" : " attached"));
            auto message =
                SignMessage(Cert(pki().userSign), digest.oid, ToBytes(kContent), detached);
            ASSERT_TRUE(message.ok()) << ErrorText(message.code());
            WriteFileText(Path("signed.p7"), ToText(*message));

            // One signer, no authenticated attributes, the signer's certificate included.
            const unsigned char* p = message->data();
            // d2i advances p past what it parsed; the size is cast to the long the API takes.
            CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message->size())));
            ASSERT_TRUE(cms);
            auto* signers = CMS_get0_SignerInfos(cms.get());
            ASSERT_EQ(1, sk_CMS_SignerInfo_num(signers));
            // CMS_signed_get_attr_count gives -1 when a signer has no signed-attribute set at all.
            // The check <= 0 therefore accepts both an absent set and an empty one.
            EXPECT_LE(CMS_signed_get_attr_count(sk_CMS_SignerInfo_value(signers, 0)), 0);
            X509StackPtr certs(CMS_get1_certs(cms.get()));
            ASSERT_EQ(1, sk_X509_num(certs.get()));
            EXPECT_EQ(pki().userSign.der,
                      Certificate::FromX509(sk_X509_value(certs.get(), 0))->der());

            // Both openssl front ends verify the same file. -binary keeps line ends unchanged, so
            // CR LF and the NUL come out as signed, and -CAfile gives the chain the signer's
            // certificate must build to.
            for (const char* command : {"cms", "smime"}) {
                std::vector<std::string> args = {
                    "openssl", command,         "-verify",         "-binary", "-inform",
                    "DER",     "-in",           Path("signed.p7"), "-CAfile", pki().rsaChainPath,
                    "-out",    Path("verified")};
                if (detached) {
                    // A detached signature carries no content, so openssl is given the original
                    // file to check it against.
                    args.insert(args.end(), {"-content", Path("content")});
                }
                auto run = RunProgram(args);
                EXPECT_EQ(0, run.exitCode) << command << ": " << run.err;
                EXPECT_EQ(kContent, ReadFileText(Path("verified"))) << command;
            }
        }
    }
}

TEST_F(CryptMessageTest, OpensslSignaturesVerifyInLayer) {
    WriteFileText(Path("content"), kContent);
    for (const auto& digest : kDigests) {
        // Without attributes, as the service signs; with them, as most other signers do.
        for (bool attributes : {false, true}) {
            // Three digests, two attribute settings and two content settings give twelve messages.
            for (bool detached : {false, true}) {
                SCOPED_TRACE(std::string(digest.opensslName) +
                             (detached ? " detached" : " attached") +
                             (attributes ? " with attributes" : ""));
                std::vector<std::string> args = {"openssl",  "cms",
                                                 "-sign",    "-binary",
                                                 "-md",      digest.opensslName,
                                                 "-signer",  pki().userSign.certPath,
                                                 "-inkey",   pki().userSign.keyPath,
                                                 "-in",      Path("content"),
                                                 "-outform", "DER",
                                                 "-out",     Path("signed.p7")};
                // -noattr leaves out signed attributes. Without -nodetach, openssl cms -sign
                // writes a detached signature.
                if (!attributes) args.push_back("-noattr");
                if (!detached) args.push_back("-nodetach");
                auto run = RunProgram(args);
                ASSERT_EQ(0, run.exitCode) << run.err;
                Bytes message = ToBytes(ReadFileText(Path("signed.p7")));
                auto verified = detached ? VerifyDetachedMessage(message, ToBytes(kContent))
                                         : VerifyAttachedMessage(message);
                ASSERT_TRUE(verified.ok()) << ErrorText(verified.code());
                EXPECT_EQ(kContent, ToText(verified->content));
                EXPECT_EQ(pki().userSign.der, verified->signer.der());
            }
        }
    }
}

TEST_F(CryptMessageTest, VerificationFailuresAreDistinct) {
    WriteFileText(Path("content"), kContent);
    // Signs the content file without attributes, adds the given extra options, and returns the DER
    // message. Each call overwrites signed.p7.
    auto sign = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"openssl",
                                         "cms",
                                         "-sign",
                                         "-binary",
                                         "-noattr",
                                         "-signer",
                                         pki().userSign.certPath,
                                         "-inkey",
                                         pki().userSign.keyPath,
                                         "-in",
                                         Path("content"),
                                         "-outform",
                                         "DER",
                                         "-out",
                                         Path("signed.p7")};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(0, RunProgram(args).exitCode);
        return ToBytes(ReadFileText(Path("signed.p7")));
    };
    Bytes detached = sign({});
    Bytes withoutCertificate = sign({"-nocerts"});
    Bytes attached = sign({"-nodetach"});
    Bytes otherContent = ToBytes(kContent + "!");
    // Keeps the first half of the attached message, cut off in the middle of its structure.
    Bytes truncated(attached.begin(), attached.begin() + static_cast<long>(attached.size() / 2));
    Bytes garbage = ToBytes("not a message at all");
    Bytes badSignature = attached;
    badSignature[badSignature.size() - 3] ^= 0x20;  // inside the signature value

    // Each result is computed while the array is built, with one verification per case.
    struct Case {
        const char* label;
        Result<VerifiedMessage> result;
        CryptError expected;
    } cases[] = {
        {"other content", VerifyDetachedMessage(detached, otherContent), CryptError::kBadSignature},
        {"damaged signature", VerifyAttachedMessage(badSignature), CryptError::kBadSignature},
        {"no certificate", VerifyDetachedMessage(withoutCertificate, ToBytes(kContent)),
         CryptError::kNoSignerCertificate},
        {"truncated", VerifyAttachedMessage(truncated), CryptError::kUndecodable},
        {"garbage", VerifyAttachedMessage(garbage), CryptError::kUndecodable},
        {"empty", VerifyAttachedMessage({}), CryptError::kUndecodable},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.label;
        EXPECT_EQ(c.expected, c.result.code()) << c.label;
    }
}

// The peer certificate must fail for want of a key property. An unknown or empty identifier is
// refused as an algorithm, and the SM2 certificate is refused even with a digest the RSA signer
// accepts.
TEST_F(CryptMessageTest, SigningNeedsAKeyAndAKnownDigest) {
    struct Case {
        const quilmark::testing::PkiCert& cert;
        const char* oid;
        CryptError expected;
    } cases[] = {
        {pki().peer, "1.3.14.3.2.26", CryptError::kNoKeyProperty},
        {pki().userSign, "1.2.3.4", CryptError::kBadAlgorithm},
        {pki().userSign, "", CryptError::kBadAlgorithm},
        {pki().sm2User, "2.16.840.1.101.3.4.2.1", CryptError::kBadAlgorithm},
    };
    for (const auto& c : cases) {
        auto signedData = SignMessage(Cert(c.cert), c.oid, ToBytes(kContent), true);
        ASSERT_FALSE(signedData.ok()) << c.cert.label << " " << c.oid;
        EXPECT_EQ(c.expected, signedData.code()) << c.cert.label << " " << c.oid;
    }
}

struct CipherCase {
    const char* oid;
    const char* opensslOption;  // for openssl cms -encrypt
    bool legacy;                // needs OpenSSL's legacy provider on the command line
};

const CipherCase kCiphers[] = {
    {"1.2.840.113549.3.7", "-des3", false},
    {"2.16.840.1.101.3.4.1.2", "-aes128", false},
    {"2.16.840.1.101.3.4.1.22", "-aes192", false},
    {"2.16.840.1.101.3.4.1.42", "-aes256", false},
    {"1.3.14.3.2.7", "-des", true},
    {"1.2.840.113549.3.2", "-rc2", true},
};

// Naming any -provider makes openssl load only the providers named, so default is listed again
// beside legacy for the older ciphers.
std::vector<std::string> LegacyOptions(bool legacy) {
    if (!legacy) return {};
    return {"-provider", "legacy", "-provider", "default"};
}

TEST_F(CryptMessageTest, LayerEnvelopesDecryptWithOpenssl) {
    for (const auto& cipher : kCiphers) {
        SCOPED_TRACE(cipher.opensslOption);
        // Every cipher in kCiphers is sealed to the exchange certificate and must open in openssl
        // with the plain content back.
        auto envelope = EncryptMessage(Cert(pki().userExchange), cipher.oid, ToBytes(kContent));
        ASSERT_TRUE(envelope.ok()) << ErrorText(envelope.code());
        WriteFileText(Path("enveloped.p7"), ToText(*envelope));
        // openssl picks its recipient by -recip and decrypts with the matching private key file.
        std::vector<std::string> args = {"openssl",  "cms",
                                         "-decrypt", "-binary",
                                         "-inform",  "DER",
                                         "-in",      Path("enveloped.p7"),
                                         "-recip",   pki().userExchange.certPath,
                                         "-inkey",   pki().userExchange.keyPath,
                                         "-out",     Path("plain")};
        auto legacy = LegacyOptions(cipher.legacy);
        args.insert(args.end(), legacy.begin(), legacy.end());
        auto run = RunProgram(args);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(kContent, ReadFileText(Path("plain")));
    }
}

TEST_F(CryptMessageTest, OpensslEnvelopesDecryptInLayer) {
    WriteFileText(Path("content"), kContent);
    for (const auto& cipher : kCiphers) {
        SCOPED_TRACE(cipher.opensslOption);
        std::vector<std::string> args = {
            "openssl",       "cms",      "-encrypt", "-binary", cipher.opensslOption, "-in",
            Path("content"), "-outform", "DER",      "-out",    Path("enveloped.p7")};
        auto legacy = LegacyOptions(cipher.legacy);
        args.insert(args.end(), legacy.begin(), legacy.end());
        // The recipient certificate goes last, after all options, because openssl cms -encrypt
        // takes recipients as trailing arguments.
        args.push_back(pki().userExchange.certPath);
        auto run = RunProgram(args);
        ASSERT_EQ(0, run.exitCode) << run.err;
        auto opened = DecryptMessage(ToBytes(ReadFileText(Path("enveloped.p7"))));
        ASSERT_TRUE(opened.ok()) << ErrorText(opened.code());
        EXPECT_EQ(kContent, ToText(opened->content));
        EXPECT_EQ(pki().userExchange.der, opened->recipient.der());
        // The layer finds the recipient in the MY store and reports that store's name.
        EXPECT_EQ("MY", opened->recipient.storeName());
    }
}

TEST_F(CryptMessageTest, EnvelopeFailuresAreDistinct) {
    // An identifier that is not in kCiphers gives kBadAlgorithm, even with empty content.
    auto unknownCipher = EncryptMessage(Cert(pki().userExchange), "1.2.840.113549.3.4", {});
    ASSERT_FALSE(unknownCipher.ok());
    EXPECT_EQ(CryptError::kBadAlgorithm, unknownCipher.code());

    auto forSm2 = EncryptMessage(Cert(pki().sm2User), "1.2.840.113549.3.7", ToBytes(kContent));
    ASSERT_FALSE(forSm2.ok());
    EXPECT_EQ(CryptError::kBadAlgorithm, forSm2.code());

    // Encrypting needs only the peer's public key, so this succeeds. Opening it fails below,
    // because there is no decryption key for the peer.
    auto forPeer = EncryptMessage(Cert(pki().peer), "1.2.840.113549.3.7", ToBytes(kContent));
    ASSERT_TRUE(forPeer.ok());
    auto forExchange =
        EncryptMessage(Cert(pki().userExchange), "2.16.840.1.101.3.4.1.2", ToBytes(kContent));
    ASSERT_TRUE(forExchange.ok());
    // Forty bytes keep the start of the envelope but cut it short.
    Bytes truncated(forExchange->begin(), forExchange->begin() + 40);

    struct Case {
        const char* label;
        Bytes envelope;
        CryptError expected;
    } cases[] = {
        {"recipient without key", *forPeer, CryptError::kNoDecryptionCertificate},
        {"truncated", truncated, CryptError::kUndecodable},
        {"garbage", ToBytes("garbage"), CryptError::kUndecodable},
    };
    for (const auto& c : cases) {
        auto opened = DecryptMessage(c.envelope);
        ASSERT_FALSE(opened.ok()) << c.label;
        EXPECT_EQ(c.expected, opened.code()) << c.label;
    }

    // Without its key-provider information the recipient's certificate no longer opens it.
    auto my = CertStore::Open("MY");
    // Clears the key-provider information on the store's copy of the exchange certificate. The
    // envelope made for it then fails with the same code as the peer case.
    ASSERT_TRUE(my->SetKeyProvInfo(Cert(pki().userExchange), std::nullopt).ok());
    auto withoutKey = DecryptMessage(*forExchange);
    ASSERT_FALSE(withoutKey.ok());
    EXPECT_EQ(CryptError::kNoDecryptionCertificate, withoutKey.code());
}

TEST_F(CryptMessageTest, DecryptsAndVerifiesInOneStep) {
    // Made by the layer.
    auto inner =
        SignMessage(Cert(pki().userSign), "2.16.840.1.101.3.4.2.1", ToBytes(kContent), false);
    ASSERT_TRUE(inner.ok());
    // The attached SHA-256 signature goes into an envelope that uses the identifier kCiphers pairs
    // with -des3.
    auto envelope = EncryptMessage(Cert(pki().userExchange), "1.2.840.113549.3.7", *inner);
    ASSERT_TRUE(envelope.ok());
    // Made by openssl.
    WriteFileText(Path("content"), kContent);
    // openssl builds the same nesting, with an attached signature and no attributes, sealed with
    // -aes256.
    ASSERT_EQ(0, RunProgram({"openssl", "cms", "-sign", "-binary", "-noattr", "-nodetach",
                             "-signer", pki().userSign.certPath, "-inkey", pki().userSign.keyPath,
                             "-in", Path("content"), "-outform", "DER", "-out", Path("inner")})
                     .exitCode);
    ASSERT_EQ(0, RunProgram({"openssl", "cms", "-encrypt", "-binary", "-aes256", "-inform", "DER",
                             "-in", Path("inner"), "-outform", "DER", "-out", Path("envelope"),
                             pki().userExchange.certPath})
                     .exitCode);

    // Both nestings must open to the same content, signer and recipient.
    for (const Bytes& message : {*envelope, ToBytes(ReadFileText(Path("envelope")))}) {
        auto opened = DecryptAndVerifyMessage(message);
        ASSERT_TRUE(opened.ok()) << ErrorText(opened.code());
        EXPECT_EQ(kContent, ToText(opened->content));
        EXPECT_EQ(pki().userSign.der, opened->signer.der());
        EXPECT_EQ(pki().userExchange.der, opened->recipient.der());
    }

    // An envelope around something that is no SignedData.
    auto plain = EncryptMessage(Cert(pki().userExchange), "1.2.840.113549.3.7", ToBytes("x"));
    // plain is a valid envelope whose content is the single byte "x", which is no SignedData, so
    // the inner step is what fails.
    auto notSigned = DecryptAndVerifyMessage(*plain);
    ASSERT_FALSE(notSigned.ok());
    EXPECT_EQ(CryptError::kUndecodable, notSigned.code());
}

TEST(HashMessageTest, DigestsByObjectIdentifier) {
    struct Case {
        const char* oid;
        // Each expected digest is written as lowercase hex.
        const char* hex;  // of "abc"
    } cases[] = {
        {"1.2.840.113549.2.5", "900150983cd24fb0d6963f7d28e17f72"},
        {"1.3.14.3.2.26", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"2.16.840.1.101.3.4.2.1",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"1.2.156.10197.1.401", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (const auto& c : cases) {
        auto digest = HashMessage(c.oid, ToBytes("abc"));
        ASSERT_TRUE(digest.ok()) << c.oid;
        std::string hex;
        // Each byte becomes two lowercase hex digits, high nibble first, matching the table's
        // spelling.
        for (uint8_t b : *digest) {
            static constexpr char kDigits[] = "0123456789abcdef";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0xF];
        }
        EXPECT_EQ(c.hex, hex) << c.oid;
    }
    // An identifier that is not in the table is refused as an algorithm.
    EXPECT_EQ(CryptError::kBadAlgorithm, HashMessage("1.2.3", ToBytes("abc")).code());
}

}  // namespace
}  // namespace quilmark::platform::crypt
