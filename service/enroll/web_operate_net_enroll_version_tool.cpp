#include "service/enroll/web_operate_net_enroll_version_tool.h"

namespace quilmark {

namespace {

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet.
constexpr Endpoint<CWebOperateNetEnrollVersionTool> kEndpoints[] = {
    {"/QMGetEVersion", nullptr},
    {"/QMGetRsaCertStore", nullptr},
    {"/QMGetSm2CFCACertStore", nullptr},
    {"/QMGetDistinctNameKeyValuePairNumber", nullptr},
    {"/QMGetDistinctNameKeyValuePair", nullptr},
    {"/QMCompareCertTime", nullptr},
    {"/QMGenSecureAuthCode", nullptr},
    {"/QMGetX509CertInfo", nullptr},
    {"/QMGetX509FromP7Cert", nullptr},
};

}  // namespace

FamilyTable<CWebOperateNetEnrollVersionTool> CWebOperateNetEnrollVersionTool::Table() {
    return kEndpoints;
}

std::string CWebOperateNetEnrollVersionTool::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
