#pragma once
// Bare RSA signatures of a text, signatures over a digest value that the page (or the service,
// for a large file) computed, and the checks of both. The signatures are PKCS #1 v1.5 over a
// DigestInfo, most significant octet first, as pages exchange them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/certstore/pkcs7_signing.h"
#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::certstore {

// The signature over a digest value with the certificate's key: the key and provider as
// SignRsaWithKeyProvider takes them, the value set into the provider's hash object. -20043
// when the value does not have the hash size; `valueNotSetCode` when the provider refuses it.
Result<std::vector<uint8_t>> SignDigestWithKeyProvider(const platform::crypt::Certificate& cert,
                                                       std::string_view digestOid,
                                                       std::span<const uint8_t> digest,
                                                       ErrorCode valueNotSetCode);

// The same with a key already acquired (AcquireRsaSigningKey).
Result<std::vector<uint8_t>> SignDigestWithKey(const RsaSigningKey& key,
                                               std::span<const uint8_t> digest,
                                               ErrorCode valueNotSetCode);

// The same over standard Base64 of the digest value (-20002 when it is not Base64).
Result<std::vector<uint8_t>> SignHashValueWithKeyProvider(const platform::crypt::Certificate& cert,
                                                          std::string_view digestOid,
                                                          std::string_view base64Digest);

// Checks a bare signature (Base64 of either alphabet, -20002) of `text` under the listed
// certificate: first its chain (CheckCertChain), so that a revoked or expired certificate
// fails before the signature is looked at; then the signature (-20032).
Status RawVerifyCheck(const platform::crypt::Certificate& cert, std::string_view base64Signature,
                      std::span<const uint8_t> text, std::string_view digestOid);

// The parts of a detached RSA SignedData that a check over a digest value needs.
struct DetachedRsaPackage {
    platform::crypt::Certificate signer;  // the certificate its SignerInfo names
    std::vector<platform::crypt::Certificate>
        carried;  // every certificate it carries, for the chain
    std::string digestOid;
    std::vector<uint8_t> signature;  // most significant octet first
    // When the signer signed authenticated attributes: their DER as a SET (what is signed) and
    // the messageDigest attribute's value.
    std::optional<std::vector<uint8_t>> signedAttributes;
    std::vector<uint8_t> messageDigest;
};

// Standard Base64 of `signedData`, in gzip form when it has at least `compressThreshold`
// octets (never when the threshold is negative); -20054 when it cannot be compressed.
Result<std::string> SignedDataToBase64(std::span<const uint8_t> signedData,
                                       int32_t compressThreshold);

// Reads a detached RSA SignedData: -20037 undecodable, -20044 an SM2 package, -20088 neither
// RSA nor SM2, then the form of CheckRsaPackageForm (-20038, -20039, -20010, -20040, -20033),
// -20035 no readable certificate matches the signer, -20032 signed attributes without exactly
// one messageDigest value.
Result<DetachedRsaPackage> ReadDetachedRsaPackage(std::span<const uint8_t> package);

// How a check over a digest value reports the steps that have codes of their own.
struct DigestCheckCodes {
    ErrorCode providerCode;  // the verify context cannot be acquired
    ErrorCode valueNotSet;   // the digest value cannot be set
};

// Checks the package's signature over `digest`, the digest value of the signed content:
// -20043 when it does not have the hash size, -20032 when the signature (or, with
// authenticated attributes, their messageDigest) does not match.
Status CheckSignatureOverDigest(const DetachedRsaPackage& package, std::span<const uint8_t> digest,
                                const DigestCheckCodes& codes);

// The same over standard Base64 of the digest value (-20002).
Status HashValueCheck(const DetachedRsaPackage& package, std::string_view base64Digest);

}  // namespace quilmark::certstore
