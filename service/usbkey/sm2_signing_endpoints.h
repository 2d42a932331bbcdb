#pragma once
// The signing and verification operations of the USB-key family: PKCS#7 SignedData with the
// content inside or detached and bare signature values, made with the SM2 key in a USB key;
// their verification.

namespace quilmark::usbkey {

class CWebOperateQuilmarkSKF;

void OperateSkfAttachedSign(CWebOperateQuilmarkSKF& op);
void OperateSkfDetachedSign(CWebOperateQuilmarkSKF& op);
void OperateSkfRawSign(CWebOperateQuilmarkSKF& op);
void OperateSkfAttachedVerify(CWebOperateQuilmarkSKF& op);
void OperateSkfDetachedVerify(CWebOperateQuilmarkSKF& op);
void OperateSkfRawVerify(CWebOperateQuilmarkSKF& op);

}  // namespace quilmark::usbkey