#include "service/certstore/pkcs7_signing.h"

#include <algorithm>

#include "service/certstore/cert_handle.h"
#include "service/certstore/cert_list.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/certstore/gzip_form.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/der/ber_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark {

namespace certstore {

namespace {

using usbkey::BerEncoder;

const std::vector<int> kSignedDataOid = {1, 2, 840, 113549, 1, 7, 2};
const std::vector<int> kDataOid = {1, 2, 840, 113549, 1, 7, 1};
const std::vector<int> kRsaEncryptionOid = {1, 2, 840, 113549, 1, 1, 1};
const std::vector<int> kSha1Arcs = {1, 3, 14, 3, 2, 26};
const std::vector<int> kMd5Arcs = {1, 2, 840, 113549, 2, 5};
const std::vector<int> kSha256Arcs = {2, 16, 840, 1, 101, 3, 4, 2, 1};
const std::vector<int> kSm2SignedDataOid = {1, 2, 156, 10197, 6, 1, 4, 2, 2};
const std::vector<int> kSm2DataOid = {1, 2, 156, 10197, 6, 1, 4, 2, 1};
const std::vector<int> kSm3Oid = {1, 2, 156, 10197, 1, 401};
const std::vector<int> kSm2SignatureOid = {1, 2, 156, 10197, 1, 301, 1};

// The arcs and hash algorithm of a digest the RSA SignedData may name; null for any other.
const std::vector<int>* RsaDigestArcs(std::string_view digestOid, uint32_t* algId = nullptr) {
    struct Known {
        std::string_view oid;
        const std::vector<int>* arcs;
        uint32_t algId;
    };
    const Known known[] = {
        {kSha1Oid, &kSha1Arcs, crypt::kCalgSha1},
        {kMd5Oid, &kMd5Arcs, crypt::kCalgMd5},
        {kSha256Oid, &kSha256Arcs, crypt::kCalgSha256},
    };
    for (const auto& entry : known) {
        if (entry.oid == digestOid) {
            if (algId) *algId = entry.algId;
            return entry.arcs;
        }
    }
    return nullptr;
}

std::string LowerHex(std::span<const uint8_t> octets) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t octet : octets) {
        text.push_back(kDigits[octet >> 4]);
        text.push_back(kDigits[octet & 0xF]);
    }
    return text;
}

// The serial number's content octets as lower-case hexadecimal, most significant first.
std::string SerialHex(const crypt::Certificate& cert) {
    std::string text;
    for (char c : crypt::SerialText(cert.x509())) {
        if (c != ' ')
            text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return text;
}

// The hexadecimal digits of a non-negative INTEGER of 32 octets in its shortest DER form:
// leading zero octets dropped (DER allows none; strict readers refuse them) and a zero octet
// put in front of a first octet of 0x80 or above.
std::string UnsignedIntegerHex(std::span<const uint8_t> value) {
    size_t first = 0;
    while (first + 1 < value.size() && value[first] == 0) ++first;
    std::string digits = LowerHex(value.subspan(first));
    if (value[first] >= 0x80) digits.insert(0, "00");
    return digits;
}

// Assembles a SignedData of one signer from its parts.
ErrorCode BuildSignedData(const std::vector<int>& signedDataOid, const std::vector<int>& dataOid,
                          const std::vector<int>& digestArcs, const std::vector<int>& signatureArcs,
                          bool detached, std::span<const uint8_t> text,
                          const crypt::Certificate& cert, std::span<const uint8_t> encryptedDigest,
                          std::vector<uint8_t>& signedData) {
    auto version = BerEncoder::create();
    auto digestAlgorithms = BerEncoder::create();
    auto contentInfo = BerEncoder::create();
    auto certificates = BerEncoder::create();
    auto signerInfos = BerEncoder::create();
    auto contentInfoOuter = BerEncoder::create();
    if (!version || !digestAlgorithms || !contentInfo || !certificates || !signerInfos ||
        !contentInfoOuter) {
        return err::kNoMemory;
    }
    std::vector<uint8_t> issuer = cert.IssuerDer();
    std::string serial = SerialHex(cert);
    bool ok = version->put("i", {1}) >= 0 && digestAlgorithms->put("[{On}]", {digestArcs}) >= 0 &&
              (detached ? contentInfo->put("{O}", {dataOid})
                        : contentInfo->put("{O(o)}", {dataOid, 0, text})) >= 0 &&
              certificates->put("(A)", {0, cert.der()}) >= 0 && signerInfos->put("[{i", {1}) >= 0 &&
              signerInfos->put("{AI}", {issuer, serial}) >= 0 &&
              signerInfos->put("{On}", {digestArcs}) >= 0 &&
              signerInfos->put("{On}", {signatureArcs}) >= 0 &&
              signerInfos->put("o}]", {encryptedDigest}) >= 0 &&
              contentInfoOuter->put("{O({AAAAA})}",
                                    {signedDataOid, 0, version->encoding(),
                                     digestAlgorithms->encoding(), contentInfo->encoding(),
                                     certificates->encoding(), signerInfos->encoding()}) >= 0 &&
              contentInfoOuter->OpenCount() == 0;
    if (!ok) return err::kEncodingFailed;
    signedData = contentInfoOuter->ToVector();
    return err::kOk;
}

// Hashes `text` with the provider's algorithm and signs the hash with the key of `keySpec`;
// the signature comes back as the provider gives it, least significant octet first.
ErrorCode HashAndSign(const crypt::CryptProvider& provider, uint32_t algId, uint32_t keySpec,
                      std::span<const uint8_t> text, std::vector<uint8_t>& signature) {
    auto hash = provider.CreateHash(algId);
    if (!hash) return err::kHashNotCreated;
    if (!hash->HashData(text)) return err::kHashDataFailed;
    auto signed_ = provider.SignHash(*hash, keySpec);
    if (!signed_) return err::kSignHashFailed;
    signature = std::move(signed_).value();
    return err::kOk;
}

}  // namespace

ErrorCode SignMessageErrorCode(crypt::CryptError error) {
    switch (error) {
        case crypt::CryptError::kNoKeyProperty:
            return err::kNoKeyProperty;
        case crypt::CryptError::kUndecodable:
            return err::kPackageUnrecognised;
        case crypt::CryptError::kBadSignature:
            return err::kBadSignature;
        case crypt::CryptError::kBadAlgorithm:
            return err::kUnsupportedDigest;
        default:
            return err::kSignMessageFailed;
    }
}

ErrorCode SignMessageCapi(const crypt::Certificate& cert, std::span<const uint8_t> text,
                          std::string_view digestOid, bool detached,
                          std::vector<uint8_t>& signedData) {
    auto message = crypt::SignMessage(cert, digestOid, text, detached);
    if (!message) return SignMessageErrorCode(message.error());
    signedData = std::move(message).value();
    return err::kOk;
}

ErrorCode SignRsaWithKeyProvider(const crypt::Certificate& cert, std::string_view digestOid,
                                 std::span<const uint8_t> text, std::vector<uint8_t>& signature) {
    const auto& info = cert.keyProvInfo();
    if (!info) return err::kNoKeyProvInfo;
    uint32_t algId = 0;
    // Only digests the SignedData can name are worth a signature.
    if (!RsaDigestArcs(digestOid, &algId)) return err::kUnsupportedDigest;

    std::string providerName = info->provider;
    // The key's own provider type: a key of the RSA-and-AES provider (type 24) cannot be
    // reached through a type-1 context.
    uint32_t providerType = info->providerType;
    if (digestOid == kSha256Oid && providerName.starts_with("Microsoft")) {
        // The older Microsoft RSA providers have no SHA-256; their keys are shared with the
        // RSA-and-AES provider, which has.
        if (ErrorCode code = SelectAesProvider(WindowsGrade(), providerName)) return code;
        providerType = crypt::kProvRsaAes;
    }
    auto provider = crypt::CryptProvider::Acquire(info->container, providerName, providerType);
    if (!provider) return err::kProviderNotAcquired;
    if (ErrorCode code = HashAndSign(*provider, algId, info->keySpec, text, signature)) return code;
    std::reverse(signature.begin(), signature.end());
    return err::kOk;
}

ErrorCode SignSm2WithKeyProvider(const crypt::Certificate& cert, std::span<const uint8_t> text,
                                 std::vector<uint8_t>& signature) {
    auto key = crypt::AcquireCertificatePrivateKey(cert);
    if (!key) return err::kProviderNotAcquired;
    if (ErrorCode code =
            HashAndSign(key->provider, crypt::kCalgSm3, key->keySpec, text, signature)) {
        return code;
    }
    if (signature.size() != 64) return err::kSignHashFailed;
    std::reverse(signature.begin(), signature.begin() + 32);
    std::reverse(signature.begin() + 32, signature.end());
    return err::kOk;
}

ErrorCode BuildRsaSignedData(std::string_view digestOid, bool detached,
                             std::span<const uint8_t> text, const crypt::Certificate& cert,
                             std::span<const uint8_t> signature, std::vector<uint8_t>& signedData) {
    const std::vector<int>* digestArcs = RsaDigestArcs(digestOid);
    if (!digestArcs) return err::kUnsupportedDigest;
    return BuildSignedData(kSignedDataOid, kDataOid, *digestArcs, kRsaEncryptionOid, detached, text,
                           cert, signature, signedData);
}

ErrorCode BuildSm2SignedData(bool detached, std::span<const uint8_t> text,
                             const crypt::Certificate& cert, std::span<const uint8_t> signature,
                             std::vector<uint8_t>& signedData) {
    if (signature.size() != 64) return err::kEncodingFailed;
    auto rs = BerEncoder::create();
    if (!rs) return err::kNoMemory;
    std::string r = UnsignedIntegerHex(signature.first(32));
    std::string s = UnsignedIntegerHex(signature.last(32));
    if (rs->put("{II}", {r, s}) < 0) return err::kEncodingFailed;
    return BuildSignedData(kSm2SignedDataOid, kSm2DataOid, kSm3Oid, kSm2SignatureOid, detached,
                           text, cert, rs->encoding(), signedData);
}

ErrorCode SignListedCertificate(const CWebOperateQuilmark& op, bool detached,
                                std::span<const uint8_t> text, int32_t index,
                                std::string_view digestOid, std::string& base64) {
    CertHandle handle(index, "");
    if (handle.Open()) return err::kCertNotOpenedForSigning;
    const crypt::Certificate& cert = handle.certificate();

    std::vector<uint8_t> signature;
    std::vector<uint8_t> signedData;
    switch (crypt::CertKeyType(cert.x509())) {
        case crypt::KeyType::kUndecodable:
            return err::kKeyTypeUnreadable;
        case crypt::KeyType::kRsa:
            if (ErrorCode code = SignRsaWithKeyProvider(cert, digestOid, text, signature))
                return code;
            if (ErrorCode code =
                    BuildRsaSignedData(digestOid, detached, text, cert, signature, signedData)) {
                return code;
            }
            break;
        case crypt::KeyType::kSm2:
            if (ErrorCode code = SignSm2WithKeyProvider(cert, text, signature)) return code;
            if (ErrorCode code = BuildSm2SignedData(detached, text, cert, signature, signedData)) {
                return code;
            }
            break;
    }
    if (op.compressThreshold >= 0 &&
        signedData.size() >= static_cast<size_t>(op.compressThreshold)) {
        std::vector<uint8_t> compressed;
        if (GzipCompress(signedData, compressed) != kGzipOk) return err::kEncodingFailed;
        signedData = std::move(compressed);
    }
    base64 = Base64Encode(signedData);
    return err::kOk;
}

}  // namespace certstore

namespace {

void OperateSign(CWebOperateQuilmark& op, bool detached) {
    op.Guarded([&] {
        RequireParams(op, {"PortGrade", "PlainText", "CertIndex", "DigestArithmetic"});
        std::string text = RequiredText(op, "PlainText");
        std::string digestOid = RequiredText(op, "DigestArithmetic");
        int32_t index = ListIndexParam(op, "CertIndex");
        int gradeNumber = PortGrade(op);

        std::string base64;
        if (gradeNumber == 1) {
            certstore::CertHandle handle(index, "");
            if (ErrorCode code = handle.Open()) {
                throw OperationFailure(detached ? code : err::kCertNotOpenedForSigning);
            }
            std::vector<uint8_t> signedData;
            ThrowIfFailed(certstore::SignMessageCapi(handle.certificate(), AsOctets(text),
                                                     digestOid, detached, signedData));
            base64 = certstore::Base64Encode(signedData);
        } else {
            ThrowIfFailed(certstore::SignListedCertificate(op, detached, AsOctets(text), index,
                                                           digestOid, base64));
        }
        certstore::ReleaseListIfNotCached();
        certstore::ToWebSafeBase64(base64);
        op.SetReplyMember("signedData", base64);
        op.SetReplyMember("errorCode", "0");
    });
}

}  // namespace

void OperateDetachedSign(CWebOperateQuilmark& op) {
    OperateSign(op, true);
}

void OperateAttachedSign(CWebOperateQuilmark& op) {
    OperateSign(op, false);
}

}  // namespace quilmark
