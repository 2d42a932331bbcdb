#include "service/usbkey/web_operate_quilmark_skf.h"

#include "service/usbkey/key_list_endpoints.h"
#include "service/usbkey/sm2_envelope_endpoints.h"
#include "service/usbkey/sm2_signing_endpoints.h"

namespace quilmark {

namespace {

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet.
constexpr Endpoint<CWebOperateQuilmarkSKF> kEndpoints[] = {
    {"/QMSkfGetCertsListInfo", OperateSkfGetCertsListInfo},
    {"/QMSkfAttachedSign", OperateSkfAttachedSign},
    {"/QMSkfAttachedVerify", OperateSkfAttachedVerify},
    {"/QMSkfDetachedSign", OperateSkfDetachedSign},
    {"/QMSkfDetachedVerify", OperateSkfDetachedVerify},
    {"/QMSkfRawSign", OperateSkfRawSign},
    {"/QMSkfRawVerify", OperateSkfRawVerify},
    {"/QMSkfEncryptedEnvelop", OperateSkfEncryptedEnvelop},
    {"/QMSkfEncryptedSignEnvelop", OperateSkfEncryptedSignEnvelop},
    {"/QMSkfGetCertInfoForIndex", OperateSkfGetCertInfoForIndex},
    {"/QMSkfGetCertPublicKeyInfoForIndex", OperateSkfGetCertPublicKeyInfoForIndex},
};

}  // namespace

FamilyTable<CWebOperateQuilmarkSKF> CWebOperateQuilmarkSKF::Table() {
    return kEndpoints;
}

HttpReply CWebOperateQuilmarkSKF::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
