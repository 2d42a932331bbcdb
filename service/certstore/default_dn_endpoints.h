#pragma once
// The "DefaultDN" endpoints: one request both selects certificates by distinguished name and
// runs a plain operation with them.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// The kinds of selection, one per endpoint.
enum class DefaultDnKind : int {
    kDetachedSign = 1,
    kAttachedSign = 2,
    kRawSign = 3,
    kRawVerify = 4,
    kEncryptedEnvelop = 5,
    kEncryptedSignEnvelop = 6,
    kFormFileSign = 7,
    kFormFileEncryptedEnvelop = 8,
    kFormFileEncryptedSignEnvelop = 9,
    kBigFileDetachedSign = 10,
};

// Builds the certificate list from the request's filters ("CertStore", "defultDN", "Keyspec",
// and for grade-2 signatures "CertStoreType" and "CertStoreSM2"; for the sign-and-encrypt kinds
// "CertStore", "CertStore1", "defultDNSign", "defultDNEncrypt"), requires exactly the expected
// certificates (-20005) and stores their positions as the plain operation's index parameters
// (a position the page sent itself stays). Throws OperationFailure on any failure.
void ResolveDefaultDn(CWebOperateQuilmark& op, DefaultDnKind kind);

void OperateDetachedSignDefaultDN(CWebOperateQuilmark& op);
void OperateAttachedSignDefaultDN(CWebOperateQuilmark& op);
void OperateRawSignDefaultDN(CWebOperateQuilmark& op);
void OperateRawVerifyDefaultDN(CWebOperateQuilmark& op);
void OperateEncryptedEnvelopDefaultDN(CWebOperateQuilmark& op);
void OperateEncryptedSignEnvelopDefaultDN(CWebOperateQuilmark& op);
void OperateFormFileSignDefaultDN(CWebOperateQuilmark& op);
void OperateFormFileEncryptedEnvelopDefaultDN(CWebOperateQuilmark& op);
void OperateFormFileEncryptedSignEnvelopDefaultDN(CWebOperateQuilmark& op);
void OperateBigFileDetachedSignDefaultDN(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore