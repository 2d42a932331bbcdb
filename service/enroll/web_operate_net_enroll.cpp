#include "service/enroll/web_operate_net_enroll.h"

namespace quilmark {

namespace {

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet.
constexpr Endpoint<CWebOperateNetEnroll> kEndpoints[] = {
    {"/QMGetRsaCspListProvider", nullptr},
    {"/QMGetRsaCspCountOfCert", nullptr},
    {"/QMGetRsaCspCertInfo", nullptr},
    {"/QMAdvRsaCspGenContainerP10", nullptr},
    {"/QMRsaCspImportSignEncP7Cert", nullptr},
    {"/QMRsaCspImportSignEncX509Cert", nullptr},
    {"/QMRsaCspDelContainer", nullptr},
    {"/QMRsaCspCreateContainer", nullptr},
    {"/QMRsaCspDeleteContainer", nullptr},
    {"/QMRsaCspGenContainer", nullptr},
    {"/QMRsaCspGenContainerP10", nullptr},
    {"/QMRsaCspGenP10", nullptr},
    {"/QMRsaCspGenEncKeyPair", nullptr},
    {"/QMRsaCspDelEncKeyPair", nullptr},
    {"/QMRsaCspImportX509CertToStore", nullptr},
    {"/QMRsaCspDelX509CertInStore", nullptr},
    {"/QMRsaCspImportSignX509Cert", nullptr},
    {"/QMRsaCspImportEncX509Cert", nullptr},
    {"/QMRsaCspImportSignP7Cert", nullptr},
    {"/QMRsaCspImportEncP7Cert", nullptr},
    {"/QMRsaCspExportSignX509Cert", nullptr},
    {"/QMRsaCspExportEncX509Cert", nullptr},
    {"/QMRsaCspExportPfxCert", nullptr},
    {"/QMRsaCspExportContainerPfxCert", nullptr},
    {"/QMRsaCspSignData", nullptr},
    {"/QMRsaCspVerifySignData", nullptr},
    {"/QMRsaCspEncryptData", nullptr},
    {"/QMRsaCspDecryptData", nullptr},
};

}  // namespace

FamilyTable<CWebOperateNetEnroll> CWebOperateNetEnroll::Table() {
    return kEndpoints;
}

std::string CWebOperateNetEnroll::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
