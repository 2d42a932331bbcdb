/*
 * Signs and checks RSA signatures through the platform crypt provider: bare signatures over a
 * text, signatures over a digest value computed elsewhere, and the signature of a detached RSA
 * SignedData that ReadDetachedRsaPackage has taken apart. Signing acquires the certificate's key,
 * sets the digest into a provider hash object and signs it. Checking imports a public key, fills a
 * hash object from the text, the digest value or the signed attributes, and verifies. Signatures
 * are reversed each time they cross the provider, whose octet order is the opposite of the pages'.
 * Failures come back as Result or Status carrying service error codes.
 */
#include "service/certstore/raw_signing.h"

#include <algorithm>

#include "service/certstore/pkcs7_signing.h"
#include "service/cms/cert_chain_check.h"
#include "service/cms/pkcs7_verification.h"
#include "service/cms/signed_data.h"
#include "service/common/base64.h"
#include "service/common/gzip_form.h"
#include "service/common/object_identifiers.h"
#include "service/platform/crypt/aes_provider.h"
#include "service/platform/crypt/crypt_error_code.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<int>;

// True when `prefix` is a leading run of `arcs`. The size test runs first so std::equal never
// reads past the end of `arcs`: arcs {1,2} against prefix {1,2,3} is false without comparing,
// {1,2,3,4} against {1,2,3} is true, and an empty prefix matches anything.
bool StartsWith(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

}  // namespace

// The provider's hash object only carries a digest computed elsewhere: the value is set, not
// hashed, and the provider signs it under key.keySpec. The size test comes before SetHashValue, so
// a 20-octet value for a 32-octet hash fails as kWrongHashSize with both sizes in the message
// rather than as whatever the provider would report.
Result<Bytes> SignDigestWithKey(const RsaSigningKey& key, std::span<const uint8_t> digest,
                                ErrorCode valueNotSetCode) {
    auto hash = key.provider.CreateHash(key.algId);
    if (!hash.ok()) return crypt::AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (digest.size() != hash->HashSize()) {
        return {err::kWrongHashSize, "a digest value of " + std::to_string(digest.size()) +
                                         " octets for a hash of " +
                                         std::to_string(hash->HashSize())};
    }
    if (crypt::Status set = hash->SetHashValue(digest); !set.ok()) {
        // Only this step's code is chosen by the caller; the other steps keep fixed codes.
        return crypt::AsServiceFailure(valueNotSetCode, "hash value", set.failure());
    }
    auto signature = key.provider.SignHash(*hash, key.keySpec);
    if (!signature.ok())
        return crypt::AsServiceFailure(err::kSignHashFailed, "sign", signature.failure());
    // The provider hands the signature least significant octet first; reversing gives the order
    // pages exchange.
    std::reverse(signature->begin(), signature->end());
    return std::move(signature).value();
}

Result<Bytes> SignDigestWithKeyProvider(const crypt::Certificate& cert, std::string_view digestOid,
                                        std::span<const uint8_t> digest,
                                        ErrorCode valueNotSetCode) {
    // The acquired key lives only until this call returns; a failure to acquire it is passed back
    // with its own code.
    auto key = AcquireRsaSigningKey(cert, digestOid);
    if (!key.ok()) return key.failure();
    return SignDigestWithKey(*key, digest, valueNotSetCode);
}

Result<Bytes> SignHashValueWithKeyProvider(const crypt::Certificate& cert,
                                           std::string_view digestOid,
                                           std::string_view base64Digest) {
    // Standard Base64 only; a failed decode is returned before any key is acquired.
    auto digest = Base64Decode(base64Digest);
    if (!digest.ok()) return digest.failure();
    // A provider refusing the decoded value is reported as kHashValueNotSet.
    return SignDigestWithKeyProvider(cert, digestOid, *digest, err::kHashValueNotSet);
}

Status RawVerifyCheck(const crypt::Certificate& cert, std::string_view base64Signature,
                      std::span<const uint8_t> text, std::string_view digestOid) {
    // Decoding comes first, so a malformed signature fails before the chain check.
    auto signature = Base64Decode(base64Signature);
    if (!signature.ok()) return signature.failure();
    if (Status chain = cms::CheckCertChain(cert); !chain.ok()) return chain;
    auto provider = crypt::VerifyProvider(digestOid, err::kProviderNotAcquired);
    if (!provider.ok()) return provider.failure();
    // Unlike the digest-value functions, this one hashes `text` itself, so it needs the algorithm
    // id of the OID; an OID without one fails as kUnsupportedDigest, but only after the provider
    // has been acquired.
    auto algId = crypt::DigestOidToAlgId(digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + std::string(digestOid)};
    auto key = provider->ImportPublicKeyInfo(cert);
    if (!key.ok()) return crypt::AsServiceFailure(err::kNoPublicKey, "public key", key.failure());
    auto hash = provider->CreateHash(*algId);
    if (!hash.ok()) return crypt::AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (crypt::Status hashed = hash->HashData(text); !hashed.ok()) {
        return crypt::AsServiceFailure(err::kHashDataFailed, "hash data", hashed.failure());
    }
    // The page sends the signature most significant octet first; a reversed copy goes to the
    // provider and the decoded signature stays as it was.
    Bytes reversed(signature->rbegin(), signature->rend());
    if (crypt::Status verified = provider->VerifySignature(*hash, reversed, *key); !verified.ok()) {
        return crypt::AsServiceFailure(err::kSignatureRefused, "raw signature", verified.failure());
    }
    return Ok();
}

// Compresses only when the threshold is non-negative and reached: a negative threshold never
// compresses, zero compresses every input including an empty one, and with 5242880 a package of
// exactly that size is compressed while one octet less is sent plain. The cast is reached only for
// a non-negative threshold. A gzip failure carries the compressor's own code in the message.
Result<std::string> SignedDataToBase64(std::span<const uint8_t> signedData,
                                       int32_t compressThreshold) {
    if (compressThreshold >= 0 && signedData.size() >= static_cast<size_t>(compressThreshold)) {
        GzipResult compressed = GzipCompress(signedData);
        if (!compressed.ok()) {
            return {err::kEncodingFailed, "gzip failed with " + std::to_string(compressed.code())};
        }
        return Base64Encode(*compressed);
    }
    return Base64Encode(signedData);
}

// Refuses in a fixed order: unreadable DER, an SM2 signature algorithm, anything not RSA, the
// checks of CheckRsaPackageForm, then no certificate matching the signer. SM2 is tested by OID
// prefix before IsRsaPackage, so an SM2 package gets its own code instead of the generic one.
Result<DetachedRsaPackage> ReadDetachedRsaPackage(std::span<const uint8_t> package) {
    // A function-local static, so the SM2 arcs are built on the first call and reused afterwards.
    static const Arcs kSm2Algorithm = oid::OidArcs(oid::kSm2);
    cms::SignedDataParts parts;
    if (!cms::ReadSignedData(package, parts)) {
        return {err::kUndecodable, "not a readable SignedData"};
    }
    if (StartsWith(parts.signatureAlgorithm, kSm2Algorithm)) {
        return {err::kSm2PackageRefused, "an SM2 package"};
    }
    if (!cms::IsRsaPackage(parts)) {
        return {err::kNeitherRsaNorSm2,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    auto digestOid = cms::CheckRsaPackageForm(parts, true);
    if (!digestOid.ok()) return digestOid.failure();
    auto certs = cms::PackageSigner(parts);
    if (!certs.ok()) return certs.failure();
    // Fields in declaration order: signer, carried, digestOid, a copy of the encrypted digest as
    // the signature, no signed attributes, and an empty messageDigest. The last two are filled
    // below only when the package has attributes.
    DetachedRsaPackage out{std::move(certs->signer),
                           std::move(certs->carried),
                           std::move(digestOid).value(),
                           Bytes(parts.encryptedDigest.begin(), parts.encryptedDigest.end()),
                           std::nullopt,
                           {}};
    if (parts.signedAttributes) {
        // Yields nothing unless exactly one messageDigest value is present. The attributes' DER is
        // then what the signature covers, and the messageDigest value is kept so it can be
        // compared with the caller's digest.
        auto attributes = cms::ReadSignedAttributes(parts);
        if (!attributes) {
            return {err::kSignatureRefused,
                    "the signed attributes lack exactly one messageDigest value"};
        }
        out.messageDigest.assign(attributes->messageDigest.begin(),
                                 attributes->messageDigest.end());
        out.signedAttributes = std::move(attributes->signedOctets);
    }
    return out;
}

// Sizes are compared before either signing form is handled, so a wrong-length digest is always a
// size failure. Without attributes the caller's digest goes straight into the hash object. With
// attributes it must equal the messageDigest value, and the hash is computed over the attributes'
// DER. Example: SHA-256 with hash size 32 and a 32-octet digest that differs from messageDigest
// fails as kSignatureRefused before any signature is verified.
Status CheckSignatureOverDigest(const DetachedRsaPackage& package, std::span<const uint8_t> digest,
                                const DigestCheckCodes& codes) {
    auto provider = crypt::VerifyProvider(package.digestOid, codes.providerCode);
    if (!provider.ok()) return provider.failure();
    auto algId = crypt::DigestOidToAlgId(package.digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + package.digestOid};
    auto key = provider->ImportPublicKeyInfo(package.signer);
    if (!key.ok()) return crypt::AsServiceFailure(err::kNoPublicKey, "signer key", key.failure());
    auto hash = provider->CreateHash(*algId);
    if (!hash.ok()) return crypt::AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (digest.size() != hash->HashSize()) {
        return {err::kWrongHashSize, "a digest value of " + std::to_string(digest.size()) +
                                         " octets for a hash of " +
                                         std::to_string(hash->HashSize())};
    }
    if (package.signedAttributes) {
        // The signer signed its attributes, among them the content's digest.
        if (!std::equal(digest.begin(), digest.end(), package.messageDigest.begin(),
                        package.messageDigest.end())) {
            return {err::kSignatureRefused, "the messageDigest attribute differs"};
        }
        if (crypt::Status hashed = hash->HashData(*package.signedAttributes); !hashed.ok()) {
            return crypt::AsServiceFailure(err::kHashDataFailed, "hash attributes",
                                           hashed.failure());
        }
    } else if (crypt::Status set = hash->SetHashValue(digest); !set.ok()) {
        return crypt::AsServiceFailure(codes.valueNotSet, "hash value", set.failure());
    }
    // The same octet reversal as in RawVerifyCheck, done on a copy because `package` is const.
    Bytes reversed(package.signature.rbegin(), package.signature.rend());
    if (crypt::Status verified = provider->VerifySignature(*hash, reversed, *key); !verified.ok()) {
        return crypt::AsServiceFailure(err::kSignatureRefused, "signature", verified.failure());
    }
    return Ok();
}

// Decodes standard Base64 and supplies the two caller-chosen codes: kProviderNotAcquired when no
// verify context is acquired, and kHashValueNotSet when the provider refuses the value.
Status HashValueCheck(const DetachedRsaPackage& package, std::string_view base64Digest) {
    auto digest = Base64Decode(base64Digest);
    if (!digest.ok()) return digest.failure();
    return CheckSignatureOverDigest(package, *digest,
                                    {err::kProviderNotAcquired, err::kHashValueNotSet});
}

}  // namespace quilmark::certstore
