#pragma once
// The envelope operations of the USB-key family: a page's text sealed for the holder of an SM2
// encryption certificate, and the same after signing it with the key in the user's USB key.

namespace quilmark::usbkey {

class CWebOperateQuilmarkSKF;

void OperateSkfEncryptedEnvelop(CWebOperateQuilmarkSKF& op);
void OperateSkfEncryptedSignEnvelop(CWebOperateQuilmarkSKF& op);

}  // namespace quilmark::usbkey