#include "service/certstore/big_file_signing.h"

#include "service/certstore/digest.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/certstore/raw_signing.h"
#include "service/cms/cert_chain_check.h"
#include "service/cms/pkcs7_verification.h"
#include "service/cms/signed_data_builder.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

// The file's digest under a hash algorithm identifier: MD5, SHA-1 or SHA-256 (-20211).
Result<std::vector<uint8_t>> FileDigest(const std::string& path, uint32_t algId,
                                        const Abandoned& abandoned) {
    std::string_view name;
    switch (algId) {
        case crypt::kCalgMd5:
            name = "MD5";
            break;
        case crypt::kCalgSha1:
            name = "SHA1";
            break;
        case crypt::kCalgSha256:
            name = "SHA256";
            break;
        default:
            return {err::kUnknownDigestName, "no file digest for this algorithm"};
    }
    return DigestFile(path, name, abandoned);
}

}  // namespace

Result<std::string> SignFileDetached(const crypt::Certificate& cert, std::string_view digestOid,
                                     const std::string& path, int32_t compressThreshold,
                                     const Abandoned& abandoned) {
    auto key = AcquireRsaSigningKey(cert, digestOid);
    if (!key.ok()) return key.failure();
    auto digest = FileDigest(path, key->algId, abandoned);
    if (!digest.ok()) return digest.failure();
    auto signature = SignDigestWithKey(*key, *digest, err::kHashDataFailed);
    if (!signature.ok()) return signature.failure();
    auto signedData = cms::BuildRsaSignedData(digestOid, true, {}, cert, *signature);
    if (!signedData.ok()) return signedData.failure();
    return SignedDataToBase64(*signedData, compressThreshold);
}

Status VerifyFileDetached(std::string_view base64Package, const std::string& path,
                          const Abandoned& abandoned) {
    auto octets = cms::DecodeSignedPackage(base64Package, err::kUndecodable);
    if (!octets.ok()) return octets.failure();
    auto package = ReadDetachedRsaPackage(*octets);
    if (!package.ok()) {
        if (package.code() == err::kSm2PackageRefused) {
            return {err::kNeitherRsaNorSm2, package.detail()};
        }
        return package.failure();
    }
    auto algId = crypt::DigestOidToAlgId(package->digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + package->digestOid};
    auto digest = FileDigest(path, *algId, abandoned);
    if (!digest.ok()) return digest.failure();
    // Without a verify context the public key cannot be imported.
    if (Status checked =
            CheckSignatureOverDigest(*package, *digest, {err::kNoPublicKey, err::kHashDataFailed});
        !checked.ok()) {
        return checked;
    }
    return cms::CheckCertChain(package->signer, package->carried);
}

}  // namespace quilmark::certstore
