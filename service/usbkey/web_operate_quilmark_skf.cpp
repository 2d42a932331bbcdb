#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark {

namespace {

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet.
constexpr Endpoint<CWebOperateQuilmarkSKF> kEndpoints[] = {
    {"/QMSkfGetCertsListInfo", nullptr},
    {"/QMSkfAttachedSign", nullptr},
    {"/QMSkfAttachedVerify", nullptr},
    {"/QMSkfDetachedSign", nullptr},
    {"/QMSkfDetachedVerify", nullptr},
    {"/QMSkfRawSign", nullptr},
    {"/QMSkfRawVerify", nullptr},
    {"/QMSkfEncryptedEnvelop", nullptr},
    {"/QMSkfEncryptedSignEnvelop", nullptr},
    {"/QMSkfGetCertInfoForIndex", nullptr},
    {"/QMSkfGetCertPublicKeyInfoForIndex", nullptr},
};

}  // namespace

FamilyTable<CWebOperateQuilmarkSKF> CWebOperateQuilmarkSKF::Table() {
    return kEndpoints;
}

std::string CWebOperateQuilmarkSKF::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
