#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"

namespace quilmark {

namespace {

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet.
constexpr Endpoint<CWebOperateNetEnrollSM2CFCA> kEndpoints[] = {
    {"/QMSm2CfcaGetCountOfCert", nullptr},
    {"/QMSm2CfcaGetCertInfo", nullptr},
    {"/QMSm2CfcaSetProvider", nullptr},
    {"/QMSm2CfcaGetProviderList", nullptr},
    {"/QMSm2CfcaCreateContainer", nullptr},
    {"/QMSm2CfcaDelContainer", nullptr},
    {"/QMSm2CfcaDeleteContainer", nullptr},
    {"/QMSm2CfcaGenContainer", nullptr},
    {"/QMSm2CfcaGenContainerP10Encpubkey", nullptr},
    {"/QMSm2CfcaGenP10Encpubkey", nullptr},
    {"/QMSm2CfcaImportSignX509Cert", nullptr},
    {"/QMSm2CfcaImportEncX509Cert", nullptr},
    {"/QMSm2CfcaSignData", nullptr},
    {"/QMSm2CfcaImportSignEncX509Cert", nullptr},
};

}  // namespace

FamilyTable<CWebOperateNetEnrollSM2CFCA> CWebOperateNetEnrollSM2CFCA::Table() {
    return kEndpoints;
}

std::string CWebOperateNetEnrollSM2CFCA::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
