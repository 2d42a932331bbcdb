#include "service/certstore/default_dn_endpoints.h"

#include "service/certlist/cert_list.h"
#include "service/certstore/big_file_endpoints.h"
#include "service/certstore/cert_list_endpoints.h"
#include "service/certstore/envelope_endpoints.h"
#include "service/certstore/form_file_endpoints.h"
#include "service/certstore/pkcs7_signing_endpoints.h"
#include "service/certstore/raw_signing_endpoints.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"

namespace quilmark::certstore {

using operation::DecimalParam;

namespace {

using certlist::CertListRecord;
using certlist::CertStoreList;

[[noreturn]] void Fail(ErrorCode code, std::string detail) {
    throw OperationFailure(code, std::move(detail));
}

// Replaces a parameter's value, or adds it when the page did not send it.
void PutParam(CWebOperateQuilmark& op, const std::string& name, const std::string& value) {
    if (op.ReplaceParam(name, value) != 0) op.SetParam(name, value);
}

// Runs the list building on the request, then clears its reply; true when it succeeded and
// found exactly one certificate. `code` gets the failure's code.
bool SearchOne(CWebOperateQuilmark& op, ErrorCode& code) {
    OperateGetCertsListInfo(op);
    std::string listCode = op.GetReplyMember("errorCode");
    op.ClearReply();
    if (listCode != "0") {
        code = ErrorCode(static_cast<int32_t>(ReadDecimal(listCode)));
        return false;
    }
    code = certlist::certListCount == 1 ? err::kOk : err::kCertNotInStore;
    return code.ok();
}

// The grade-2 store choice of signatures: "CertStoreType" 1 searches "CertStore", 2
// "CertStoreSM2", 3 the first and then the second, 4 the second and then the first.
void SearchSignatureStores(CWebOperateQuilmark& op) {
    operation::RequiredText(op, "defultDN");
    const std::string firstStore = op.GetParam("CertStore");
    const std::string sm2Store = op.GetParam("CertStoreSM2");
    ErrorCode code;
    switch (DecimalParam(op, "CertStoreType")) {
        case 1:
            SearchOne(op, code);
            break;
        case 2:
            PutParam(op, "CertStore", sm2Store);
            SearchOne(op, code);
            break;
        case 3:
            if (!SearchOne(op, code)) {
                PutParam(op, "CertStore", sm2Store);
                SearchOne(op, code);
            }
            break;
        case 4:
            PutParam(op, "CertStore", sm2Store);
            if (!SearchOne(op, code)) {
                PutParam(op, "CertStore", firstStore);
                SearchOne(op, code);
            }
            break;
        default:
            Fail(err::kBadIndex, "\"CertStoreType\" is not 1 to 4");
    }
    if (!code.ok()) Fail(code, "no single certificate found");
}

bool NeedsPrivateKey(DefaultDnKind kind) {
    return kind != DefaultDnKind::kRawVerify && kind != DefaultDnKind::kEncryptedEnvelop &&
           kind != DefaultDnKind::kFormFileEncryptedEnvelop;
}

// The single certificate of the `stores` that passes the subject patterns of `dn` and the key
// specification filter.
CertListRecord FindOne(const std::string& stores, const std::string& dn,
                       std::optional<uint32_t> keySpec) {
    const std::u16string wideStores = platform::Utf8ToWide(stores).value_or({});
    const std::u16string wideDn = platform::Utf8ToWide(dn).value_or({});
    certlist::CertListFilter filter;
    filter.subjectPatterns = certlist::DistinguishedNamePatterns(wideDn);
    filter.keySpec = keySpec;
    ThrowIfFailed(certlist::BuildCertList(wideStores, filter));
    const CertStoreList& list = CertStoreList::Instance();
    if (list.size() != 1) {
        Fail(err::kCertNotInStore, std::to_string(list.size()) + " certificates match");
    }
    return *list.record(0);
}

// Kinds 6 and 9: the signer from "CertStore", the recipient from "CertStore1".
void ResolveSignAndEncrypt(CWebOperateQuilmark& op) {
    operation::RequireParams(op, {"CertStore", "CertStore1", "defultDNSign", "defultDNEncrypt"});
    std::optional<uint32_t> keySpec;
    if (int64_t spec = DecimalParam(op, "Keyspec"); spec == 1 || spec == 2) {
        keySpec = static_cast<uint32_t>(spec);
    }
    CertListRecord signer = FindOne(op.GetParam("CertStore"), op.GetParam("defultDNSign"), keySpec);
    CertListRecord recipient =
        FindOne(op.GetParam("CertStore1"), op.GetParam("defultDNEncrypt"), keySpec);
    CertStoreList& list = CertStoreList::Instance();
    list.Create();
    list.Append(std::move(signer));
    list.Append(std::move(recipient));
    op.SetParam("SignCertIndex", "0");
    op.SetParam("EncryptCertIndex", "1");
}

// Runs the selection, then the plain operation on the same request.
void SelectThenRun(CWebOperateQuilmark& op, DefaultDnKind kind,
                   void (*plain)(CWebOperateQuilmark&)) {
    bool selected = false;
    op.Guarded([&] {
        ResolveDefaultDn(op, kind);
        selected = true;
    });
    if (selected) plain(op);
}

}  // namespace

void ResolveDefaultDn(CWebOperateQuilmark& op, DefaultDnKind kind) {
    if (kind == DefaultDnKind::kEncryptedSignEnvelop ||
        kind == DefaultDnKind::kFormFileEncryptedSignEnvelop) {
        ResolveSignAndEncrypt(op);
        return;
    }
    const bool signature = kind == DefaultDnKind::kDetachedSign ||
                           kind == DefaultDnKind::kAttachedSign ||
                           kind == DefaultDnKind::kFormFileSign;
    if (DecimalParam(op, "PortGrade") == 2 && signature) {
        SearchSignatureStores(op);
    } else {
        operation::RequireParams(op, {"CertStore", "defultDN"});
        ErrorCode code;
        if (!SearchOne(op, code)) Fail(code, "no single certificate found");
    }
    // A certificate with a private key signs; one without is a recipient or a signer to check.
    const std::u16string usage = CertStoreList::Instance().GetListText(0, certlist::kKeyUsage);
    const bool candidate = NeedsPrivateKey(kind) ? usage == certlist::kKeyUsageSignature ||
                                                       usage == certlist::kKeyUsageEncryption
                                                 : usage == certlist::kKeyUsagePublicOnly;
    if (!candidate) Fail(err::kCertNotInStore, "the certificate is not of the kind needed");
    op.SetParam("CertIndex", "0");
}

void OperateDetachedSignDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kDetachedSign, OperateDetachedSign);
}
void OperateAttachedSignDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kAttachedSign, OperateAttachedSign);
}
void OperateRawSignDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kRawSign, OperateRawSign);
}
void OperateRawVerifyDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kRawVerify, OperateRawVerify);
}
void OperateEncryptedEnvelopDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kEncryptedEnvelop, OperateEncryptedEnvelop);
}
void OperateEncryptedSignEnvelopDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kEncryptedSignEnvelop, OperateEncryptedSignEnvelop);
}
void OperateFormFileSignDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kFormFileSign, OperateFormFileSign);
}
void OperateFormFileEncryptedEnvelopDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kFormFileEncryptedEnvelop, OperateFormFileEncryptedEnvelop);
}
void OperateFormFileEncryptedSignEnvelopDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kFormFileEncryptedSignEnvelop,
                  OperateFormFileEncryptedSignEnvelop);
}
void OperateBigFileDetachedSignDefaultDN(CWebOperateQuilmark& op) {
    SelectThenRun(op, DefaultDnKind::kBigFileDetachedSign, OperateBigFileDetachedSign);
}

}  // namespace quilmark::certstore