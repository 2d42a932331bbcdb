#pragma once
// The endpoints through which a page learns the user's certificates and names one of them.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMGetCertsListInfo": "CertStore" (required, comma-separated store names), "defultDN",
// "IssuerDN" (vertical-bar separated name patterns), "CertSN", "Keyspec" ("1" or "2"). The
// reply body is the JSON array of the new list itself; on failure the "errorCode" member.
void OperateGetCertsListInfo(CWebOperateQuilmark& op);
// "/QMSetCertsListInfoCache": "IsStore" "true" or "false" sets the cache switch; anything else
// is -20084 and leaves it.
void OperateSetCertsListInfoCache(CWebOperateQuilmark& op);
// "/QMGetCertInfoForIndex": "CertIndex" -> "CertInfoData", the standard Base64 of the
// certificate; empty on any failure, and never an "errorCode".
void OperateGetCertInfoForIndex(CWebOperateQuilmark& op);
// "/QMGetCertPublicKeyInfoForIndex": "CertIndex" -> "CertPublicKeyInfoData", the public key
// octets as upper-case hexadecimal pairs each followed by a blank; empty on any failure.
void OperateGetCertPublicKeyInfoForIndex(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore