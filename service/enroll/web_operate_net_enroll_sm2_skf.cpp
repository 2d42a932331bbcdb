#include "service/enroll/web_operate_net_enroll_sm2_skf.h"

namespace quilmark {

namespace {

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet.
constexpr Endpoint<CWebOperateNetEnrollSM2SKF> kEndpoints[] = {
    {"/QMSm2SkfGetCountOfCert", nullptr},    {"/QMSm2SkfGetCertInfo", nullptr},
    {"/QMSm2SkfDelContainer", nullptr},      {"/QMSm2SkfGetProviderList", nullptr},
    {"/QMSm2SkfGetDeviceList", nullptr},     {"/QMSm2SkfGetDeviceInfo", nullptr},
    {"/QMSm2SkfUseDevice", nullptr},         {"/QMSm2SkfGetApplicationList", nullptr},
    {"/QMSm2SkfSetDevice", nullptr},         {"/QMSm2SkfVerifyPin", nullptr},
    {"/QMSm2SkfVerifyPinOfCtrl", nullptr},   {"/QMSm2SkfGetPinInfo", nullptr},
    {"/QMSm2SkfGetContainerList", nullptr},  {"/QMSm2SkfCreateContainer", nullptr},
    {"/QMSm2SkfDeleteContainer", nullptr},   {"/QMSm2SkfWriteData", nullptr},
    {"/QMSm2SkfReadData", nullptr},          {"/QMSm2SkfGenContainer", nullptr},
    {"/QMSm2SkfGenContainerP10", nullptr},   {"/QMSm2SkfGenP10", nullptr},
    {"/QMSm2SkfGetEnveloped", nullptr},      {"/QMSm2SkfImportSignX509Cert", nullptr},
    {"/QMSm2SkfImportEncX509Cert", nullptr}, {"/QMSm2SkfExportSignX509Cert", nullptr},
    {"/QMSm2SkfExportEncX509Cert", nullptr}, {"/QMSm2SkfSignData", nullptr},
    {"/QMSm2SkfVerifySignData", nullptr},    {"/QMSm2SkfEncryptData", nullptr},
    {"/QMSm2SkfDecryptData", nullptr},       {"/QMSm2SkfImportSignEncX509Cert", nullptr},
};

}  // namespace

FamilyTable<CWebOperateNetEnrollSM2SKF> CWebOperateNetEnrollSM2SKF::Table() {
    return kEndpoints;
}

std::string CWebOperateNetEnrollSM2SKF::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
