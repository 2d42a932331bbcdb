/*
 * Builds DER SignedData packages for tests, through BerEncoder, from a Layout of object
 * identifiers, an optional attached text, a certificate, signature octets and optional signed
 * attributes. The issuer name and serial for the signer entry are read from the certificate with
 * OpenSSL. Sm2Sign loads a PEM private key through LoadKey, signs with SM3 either with or without
 * the identity digest, and re-encodes r and s as the package's signature value. The usual order is
 * to call Sm2Sign, put its result in Layout::signature, then call BuildSignedData. Failures are
 * reported through gtest expectations rather than return codes.
 */
#pragma once
// SignedData packages in the layout the service's signing side writes (the GM/T SM2 form
// included, which the openssl command line cannot make), with SM2 signatures made through
// OpenSSL, for tests that hand packages to the verifying operations.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/der/ber_codec.h"
#include "testing/octets.h"

namespace quilmark::test {

using Bytes = std::vector<uint8_t>;

// The helper only turns a brace list into a vector, so the constants below read as lists of arcs.
inline std::vector<int> Arcs(std::initializer_list<int> arcs) {
    return arcs;
}

inline const std::vector<int> kSignedData = Arcs({1, 2, 840, 113549, 1, 7, 2});
inline const std::vector<int> kData = Arcs({1, 2, 840, 113549, 1, 7, 1});
inline const std::vector<int> kRsaEncryption = Arcs({1, 2, 840, 113549, 1, 1, 1});
inline const std::vector<int> kSha256 = Arcs({2, 16, 840, 1, 101, 3, 4, 2, 1});
inline const std::vector<int> kSm2SignedData = Arcs({1, 2, 156, 10197, 6, 1, 4, 2, 2});
inline const std::vector<int> kSm2Data = Arcs({1, 2, 156, 10197, 6, 1, 4, 2, 1});
inline const std::vector<int> kSm2Sign = Arcs({1, 2, 156, 10197, 1, 301, 1});
inline const std::vector<int> kSm3 = Arcs({1, 2, 156, 10197, 1, 401});

// The parts of a SignedData in the layout the signing side writes.
struct Layout {
    // outerType is the type of the outer ContentInfo, innerType that of the encapsulated content,
    // and digest goes both in the algorithm set and in the signer entry.
    std::vector<int> outerType, innerType, digest, signatureAlgorithm;
    std::optional<std::string> content;  // attached when set
    Bytes certificate;
    Bytes signature;
    Bytes signedAttributes = {};  // the complete [0] element, when set
};

inline Bytes BuildSignedData(const Layout& layout) {
    // d2i_X509 advances p. If the certificate cannot be parsed, issuer stays empty and the serial
    // defaults to "01".
    const uint8_t* p = layout.certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(layout.certificate.size())), X509_free);
    Bytes issuer;
    std::string serial = "01";
    if (cert) {
        unsigned char* der = nullptr;
        int length = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &der);
        issuer.assign(der, der + length);
        OPENSSL_free(der);
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert.get()), nullptr);
        // BN_num_bytes gives the minimal big-endian length, and the serial is passed to the
        // encoder as hex text.
        Bytes octets(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, octets.data());
        BN_free(bn);
        serial = testing::ToHex(octets);
    }
    der::BerEncoder encoder;
    // The puts follow the SignedData field order: the outer type and algorithm set, the
    // encapsulated content (with the text only when attached), the certificate, then the single
    // signer entry. Once a put returns a negative value, the && chain skips the rest and ok stays
    // false.
    bool ok = encoder.put("{O({i[{On}]", {layout.outerType, 0, 1, layout.digest}) >= 0;
    ok = ok && (layout.content ? encoder.put("{O(o)}", {layout.innerType, 0, *layout.content})
                               : encoder.put("{O}", {layout.innerType})) >= 0;
    ok = ok && encoder.put("(A)", {0, layout.certificate}) >= 0;
    ok = ok && encoder.put("[{i", {1}) >= 0 && encoder.put("{AI}", {issuer, serial}) >= 0 &&
         encoder.put("{On}", {layout.digest}) >= 0 &&
         (layout.signedAttributes.empty() || encoder.put("A", {layout.signedAttributes}) >= 0) &&
         encoder.put("{On}", {layout.signatureAlgorithm}) >= 0 &&
         encoder.put("o}]", {layout.signature}) >= 0 && encoder.put("})}") >= 0;
    EXPECT_TRUE(ok);
    // The encoder's octets are returned even when ok is false, so callers only see the failed
    // expectation.
    return encoder.ToVector();
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline PkeyPtr LoadKey(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    // When the file cannot be opened or holds no key, the returned pointer holds null, which is
    // what Sm2Sign tests.
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    return PkeyPtr(key, EVP_PKEY_free);
}

// An SM2 signature of `text` as the encryptedDigest's content: SEQUENCE { INTEGER r, INTEGER s },
// each written from its 32 octets with "00" in front when the first is 0x80 or above. With
// `withZ` the signed digest is SM3(Z || text) for the default identity, else SM3(text).
inline Bytes Sm2Sign(const std::string& keyPath, const std::string& text, bool withZ) {
    PkeyPtr key = LoadKey(keyPath);
    EXPECT_TRUE(key);
    if (!key) return {};
    // 128 octets are enough room: a DER SEQUENCE of two INTEGERs of at most 33 octets each takes
    // at most 2 + 2 × (2 + 33) = 72 octets.
    Bytes der(128);
    size_t length = der.size();
    if (withZ) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        // The identity must be on the key context attached to md before EVP_DigestSignInit, so
        // that the signed digest covers Z.
        EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16), 1);
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx);
        EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()), 1);
        EXPECT_EQ(EVP_DigestSign(md.get(), der.data(), &length,
                                 reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                  1);
        EVP_PKEY_CTX_free(pctx);
    } else {
        // 32 octets is the size of an SM3 digest.
        uint8_t digest[32];
        unsigned digestLength = 0;
        EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_sm3(), nullptr),
                  1);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), der.data(), &length, digest, digestLength), 1);
    }
    // The buffer is cut to the length OpenSSL reports having written.
    der.resize(length);
    const uint8_t* p = der.data();
    // OpenSSL writes r and s as a DER SEQUENCE; it is parsed here so that both can be rewritten at
    // fixed width.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(sig, nullptr);
    if (sig == nullptr) return {};
    auto hexOf = [](const BIGNUM* value) {
        Bytes octets(32);
        // Padding to 32 octets keeps a short r or s at full width. A value whose first octet is
        // 0x9A, for example, is written as "009A…", 33 octets.
        BN_bn2binpad(value, octets.data(), 32);
        return (octets[0] >= 0x80 ? "00" : "") + testing::ToHex(octets);
    };
    std::string r = hexOf(ECDSA_SIG_get0_r(sig)), s = hexOf(ECDSA_SIG_get0_s(sig));
    ECDSA_SIG_free(sig);
    der::BerEncoder encoder;
    // The two hex texts become the SEQUENCE of INTEGERs that the signing side writes.
    EXPECT_GE(encoder.put("{II}", {r, s}), 0);
    return encoder.ToVector();
}

}  // namespace quilmark::test
