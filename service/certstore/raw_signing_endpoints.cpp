/*
 * Request handlers for bare RSA signatures of a text by a listed certificate, and for detached RSA
 * SignedData over a digest value the page computed. Each reads its parameters and, where one is
 * named, opens the listed certificate through CertHandle. Raw_signing and the CMS builders do the
 * cryptography, and the handler writes the reply members. Failures leave as exceptions from
 * ThrowIfFailed, ValueOrThrow or OperationFailure. The certificate list is passed to
 * ReleaseListIfNotCached once its certificate has been used.
 */
#include "service/certstore/raw_signing_endpoints.h"

#include <algorithm>

#include "service/certlist/cert_list.h"
#include "service/certstore/cert_handle.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/certstore/raw_signing.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/cms/cert_chain_check.h"
#include "service/cms/pkcs7_verification.h"
#include "service/cms/signed_data_builder.h"
#include "service/common/base64.h"
#include "service/common/octets.h"
#include "service/operation/request_params.h"
#include "service/platform/crypt/cert_text.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;
using operation::ListIndexParam;
using operation::RequiredText;
using operation::RequireParams;

void OperateRawSign(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        RequireParams(op, {"PlainText", "CertIndex", "DigestArithmetic"});
        std::string_view text = operation::RequiredView(op, "PlainText");
        std::string digestOid = RequiredText(op, "DigestArithmetic");
        // The handle gets no digest OID when signing; the verify endpoint passes its OID.
        certstore::CertHandle handle(ListIndexParam(op, "CertIndex"), "");
        ThrowIfFailed(handle.Open());
        // Recorded before signing, so the key use is noted even when the signature then fails.
        handle.NoteKeyUse();
        std::vector<uint8_t> signature = ValueOrThrow(
            certstore::SignRsaWithKeyProvider(handle.certificate(), digestOid, AsOctets(text)));
        std::string encoded = WebSafeBase64Encode(signature);
        certlist::ReleaseListIfNotCached();
        op.SetReplyMember("signedData", std::move(encoded));
        op.SetReplyMember("errorCode", "0");
    });
    op.SetReplyMember("signedData", "");  // kept only when the work above failed
}

void OperateRawVerify(CWebOperateQuilmark& op) {
    // Unlike OperateRawSign, this is not wrapped in Guarded: its failures leave this function as
    // exceptions.
    RequireParams(op, {"PlainText", "CertIndex", "signedMsg", "DigestArithmetic"});
    std::string_view text = operation::RequiredView(op, "PlainText");
    std::string signature = RequiredText(op, "signedMsg");
    std::string digestOid = RequiredText(op, "DigestArithmetic");
    int32_t index = ListIndexParam(op, "CertIndex");
    // The page sends web-safe Base64; it is turned into the standard alphabet in place before
    // RawVerifyCheck decodes it.
    FromWebSafeBase64(signature);
    certstore::CertHandle handle(index, digestOid);
    ThrowIfFailed(handle.Open());
    Status checked =
        certstore::RawVerifyCheck(handle.certificate(), signature, AsOctets(text), digestOid);
    // The list goes whatever the outcome: the check has used it.
    certlist::ReleaseListIfNotCached();
    ThrowIfFailed(checked);
    op.SetReplyMember("errorCode", "0");
}

void OperateSignHash(CWebOperateQuilmark& op) {
    RequireParams(op, {"PlainText", "CertIndex", "DigestArithmetic"});
    std::string digestValue = RequiredText(op, "PlainText");
    std::string digestOid = RequiredText(op, "DigestArithmetic");
    certstore::CertHandle handle(ListIndexParam(op, "CertIndex"), "");
    // Any open failure is reported as kCertNotOpenedForSigning, keeping only the handle's detail
    // text.
    if (Status opened = handle.Open(); !opened.ok()) {
        throw OperationFailure(err::kCertNotOpenedForSigning, opened.detail());
    }
    handle.NoteKeyUse();
    const crypt::Certificate& cert = handle.certificate();
    // A non-RSA key fails here as kKeyTypeUnreadable, before the digest value is decoded or any
    // key is acquired.
    if (crypt::CertKeyType(cert.x509()) != crypt::KeyType::kRsa) {
        throw OperationFailure(err::kKeyTypeUnreadable, "not an RSA key");
    }
    std::vector<uint8_t> signature =
        ValueOrThrow(certstore::SignHashValueWithKeyProvider(cert, digestOid, digestValue));
    // The RSA signature is wrapped in a detached SignedData for the certificate, then
    // Base64-encoded, in gzip form when op.compressThreshold is reached.
    std::vector<uint8_t> signedData =
        ValueOrThrow(cms::BuildRsaSignedData(digestOid, true, {}, cert, signature));
    std::string encoded =
        ValueOrThrow(certstore::SignedDataToBase64(signedData, op.compressThreshold));
    certlist::ReleaseListIfNotCached();
    // The alphabet changes only after encoding; any newline the encoder wrote is then removed so
    // the member is a single line.
    ToWebSafeBase64(encoded);
    std::erase(encoded, '\n');
    op.SetReplyMember("signedData", std::move(encoded));
    op.SetReplyMember("errorCode", "0");
}

void OperateVerifyHash(CWebOperateQuilmark& op) {
    RequireParams(op, {"signedMsg", "PlainText"});
    std::string signedMsg = RequiredText(op, "signedMsg");
    std::string digestValue = RequiredText(op, "PlainText");
    // Only the package may come web-safe; the digest value is standard Base64.
    std::vector<uint8_t> octets =
        ValueOrThrow(cms::DecodeSignedPackage(signedMsg, err::kUndecodable));
    certstore::DetachedRsaPackage package = ValueOrThrow(certstore::ReadDetachedRsaPackage(octets));
    ThrowIfFailed(certstore::HashValueCheck(package, digestValue));
    ThrowIfFailed(cms::CheckCertChain(package.signer, package.carried));
    op.SetReplyMember("errorCode", "0");
}

}  // namespace quilmark::certstore
