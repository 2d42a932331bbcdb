#include "service/usbkey/web_operate_quilmark_skf.h"

#include "service/usbkey/key_list_endpoints.h"
#include "service/usbkey/sm2_envelope_endpoints.h"
#include "service/usbkey/sm2_signing_endpoints.h"

namespace quilmark {

namespace {

constexpr Sharing kOwnWork = Sharing::kOwnWork;

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet. kOwnWork: the operation uses no
// provider, key session or certificate list (it checks what the page sends).
constexpr Endpoint<CWebOperateQuilmarkSKF> kEndpoints[] = {
    {"/QMSkfGetCertsListInfo", OperateSkfGetCertsListInfo},
    {"/QMSkfAttachedSign", OperateSkfAttachedSign, Sharing::kShared, kUsesKey},
    {"/QMSkfAttachedVerify", OperateSkfAttachedVerify, kOwnWork},
    {"/QMSkfDetachedSign", OperateSkfDetachedSign, Sharing::kShared, kUsesKey},
    {"/QMSkfDetachedVerify", OperateSkfDetachedVerify, kOwnWork},
    {"/QMSkfRawSign", OperateSkfRawSign, Sharing::kShared, kUsesKey},
    {"/QMSkfRawVerify", OperateSkfRawVerify},
    {"/QMSkfEncryptedEnvelop", OperateSkfEncryptedEnvelop},
    {"/QMSkfEncryptedSignEnvelop", OperateSkfEncryptedSignEnvelop, Sharing::kShared, kUsesKey},
    {"/QMSkfGetCertInfoForIndex", OperateSkfGetCertInfoForIndex},
    {"/QMSkfGetCertPublicKeyInfoForIndex", OperateSkfGetCertPublicKeyInfoForIndex},
};

}  // namespace

FamilyTable<CWebOperateQuilmarkSKF> CWebOperateQuilmarkSKF::Table() {
    return kEndpoints;
}

std::string CWebOperateQuilmarkSKF::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
