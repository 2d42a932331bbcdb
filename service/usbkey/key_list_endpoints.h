#pragma once
// The key certificate list for the page: listing the certificates of every present key, and
// one listed certificate's encoding or public key by its position.

namespace quilmark::usbkey {

class CWebOperateQuilmarkSKF;

// "/QMSkfGetCertsListInfo": loads the named provider, rebuilds the lists and answers them as a
// bare JSON array.
void OperateSkfGetCertsListInfo(CWebOperateQuilmarkSKF& op);
// "/QMSkfGetCertInfoForIndex": "CertInfoData", Base64 of the listed certificate; empty on any
// failure, never a code.
void OperateSkfGetCertInfoForIndex(CWebOperateQuilmarkSKF& op);
// "/QMSkfGetCertPublicKeyInfoForIndex": "CertPublicKeyInfoData", the subject public key in
// hexadecimal pairs; empty on any failure, never a code.
void OperateSkfGetCertPublicKeyInfoForIndex(CWebOperateQuilmarkSKF& op);

}  // namespace quilmark::usbkey