#pragma once
// The endpoints of digital envelopes over listed certificates and the personal store.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMEncryptedEnvelop": "PlainText", "CertIndex", "SymmetryArithmetic" -> "envelopedMsg".
void OperateEncryptedEnvelop(CWebOperateQuilmark& op);
// "/QMDecryptEnvelop": "envelopedMsg" -> "PlainText", "EncryptcertDN".
void OperateDecryptEnvelop(CWebOperateQuilmark& op);
// "/QMEncryptedSignEnvelop": "PlainText", "SignCertIndex", "EncryptCertIndex",
// "DigestArithmetic", "SymmetryArithmetic" -> "envelopedMsg".
void OperateEncryptedSignEnvelop(CWebOperateQuilmark& op);
// "/QMDecryptSignEnvelop": "envelopedMsg" -> "PlainText", "SigncertDN", "EncryptcertDN".
void OperateDecryptSignEnvelop(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore