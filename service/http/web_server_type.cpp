/*
 * Routes by fixed path lists written out here, in namespace quilmark. Each list class fills its
 * `paths` in FillList, and a path's position there is its operation number. The CWebserverType
 * constructor puts the seven list objects in slots 0 to 6 and fills each one. Route, a const
 * member, scans the slots in order and returns the first exact match. CreateOperation maps the
 * same slot numbers to operation classes, so a slot's list and its case in the switch must name
 * the same family. Operate always answers with the banner.
 */
#include "service/http/web_server_type.h"

#include "service/certstore/web_operate_quilmark.h"
#include "service/enroll/web_operate_net_enroll.h"
#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"
#include "service/enroll/web_operate_net_enroll_sm2_skf.h"
#include "service/enroll/web_operate_net_enroll_version_tool.h"
#include "service/extension/web_operate_extend_dll.h"
#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark {

// A linear scan with exact, case-sensitive comparison: in the Sign list "/Exit" gives 1 and
// "/exit" gives -1. When a path appears twice, the first position wins.
int32_t CWebTypeFunction::FindPath(const std::string& path) const {
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == path) return static_cast<int32_t>(i);
    }
    return -1;
}

// The order of each list is the operation numbering of its family: append only at the end.

void CWebTypeFunctionSign::FillList() {
    // 43 paths, numbered 0 ("/PortRight") to 42 ("/QMBigFileHash"). Assigning the whole list
    // replaces what was there, so calling FillList again adds no duplicates.
    paths = {"/PortRight",
             "/Exit",
             "/GetVersion",
             "/QMBase64Encode",
             "/QMBase64Decode",
             "/QMHashAndBase64Encode",
             "/QMDetachedSign",
             "/QMDetachedVerify",
             "/QMAttachedSign",
             "/QMAttachedVerify",
             "/QMRawSign",
             "/QMRawVerify",
             "/QMEncryptedSignEnvelop",
             "/QMDecryptSignEnvelop",
             "/QMEncryptedEnvelop",
             "/QMDecryptEnvelop",
             "/QMAttachedSignDefaultDN",
             "/QMDetachedSignDefaultDN",
             "/QMRawSignDefaultDN",
             "/QMRawVerifyDefaultDN",
             "/QMEncryptedEnvelopDefaultDN",
             "/QMEncryptedSignEnvelopDefaultDN",
             "/QMFormFileSignDefaultDN",
             "/QMFormFileEncryptedEnvelopDefaultDN",
             "/QMFormFileEncryptedSignEnvelopDefaultDN",
             "/QMFormFileGetFile",
             "/QMFormFileSign",
             "/QMFormFileVerify",
             "/QMFormFileEncryptedEnvelop",
             "/QMFormFileEncryptedSignEnvelop",
             "/QMFormFileDecryptedEnvelop",
             "/QMFormFileDecryptedSignEnvelop",
             "/QMGetCertsListInfo",
             "/QMSetCertsListInfoCache",
             "/QMGetCertInfoForIndex",
             "/QMGetCertPublicKeyInfoForIndex",
             "/QMSetCertEnrollShowErrMsg",
             "/QMBigFileDetachedSign",
             "/QMBigFileDetachedSignDefaultDN",
             "/QMBigFileDetachedVerify",
             "/QMSignHash",
             "/QMVerifyHash",
             "/QMBigFileHash"};
}

void CWebTypeFunctionEnroll::FillList() {
    // 28 paths, 0 to 27. "/QMRsaCspDelContainer" (6) and "/QMRsaCspDeleteContainer" (8) are
    // separate paths with separate operation numbers, and exact comparison keeps them apart.
    paths = {"/QMGetRsaCspListProvider",
             "/QMGetRsaCspCountOfCert",
             "/QMGetRsaCspCertInfo",
             "/QMAdvRsaCspGenContainerP10",
             "/QMRsaCspImportSignEncP7Cert",
             "/QMRsaCspImportSignEncX509Cert",
             "/QMRsaCspDelContainer",
             "/QMRsaCspCreateContainer",
             "/QMRsaCspDeleteContainer",
             "/QMRsaCspGenContainer",
             "/QMRsaCspGenContainerP10",
             "/QMRsaCspGenP10",
             "/QMRsaCspGenEncKeyPair",
             "/QMRsaCspDelEncKeyPair",
             "/QMRsaCspImportX509CertToStore",
             "/QMRsaCspDelX509CertInStore",
             "/QMRsaCspImportSignX509Cert",
             "/QMRsaCspImportEncX509Cert",
             "/QMRsaCspImportSignP7Cert",
             "/QMRsaCspImportEncP7Cert",
             "/QMRsaCspExportSignX509Cert",
             "/QMRsaCspExportEncX509Cert",
             "/QMRsaCspExportPfxCert",
             "/QMRsaCspExportContainerPfxCert",
             "/QMRsaCspSignData",
             "/QMRsaCspVerifySignData",
             "/QMRsaCspEncryptData",
             "/QMRsaCspDecryptData"};
}

void CWebTypeFunctionEnrollSM2CFCA::FillList() {
    // 14 paths, 0 to 13. "/QMSm2CfcaImportSignEncX509Cert" is last (13), not beside the other
    // imports, because new paths are only appended.
    paths = {"/QMSm2CfcaGetCountOfCert",
             "/QMSm2CfcaGetCertInfo",
             "/QMSm2CfcaSetProvider",
             "/QMSm2CfcaGetProviderList",
             "/QMSm2CfcaCreateContainer",
             "/QMSm2CfcaDelContainer",
             "/QMSm2CfcaDeleteContainer",
             "/QMSm2CfcaGenContainer",
             "/QMSm2CfcaGenContainerP10Encpubkey",
             "/QMSm2CfcaGenP10Encpubkey",
             "/QMSm2CfcaImportSignX509Cert",
             "/QMSm2CfcaImportEncX509Cert",
             "/QMSm2CfcaSignData",
             "/QMSm2CfcaImportSignEncX509Cert"};
}

void CWebTypeFunctionEnrollSM2SKF::FillList() {
    // Two paths per source line, numbered left then right, row by row: "/QMSm2SkfVerifyPin" is 9
    // and "/QMSm2SkfImportSignEncX509Cert" is 29.
    paths = {"/QMSm2SkfGetCountOfCert",    "/QMSm2SkfGetCertInfo",
             "/QMSm2SkfDelContainer",      "/QMSm2SkfGetProviderList",
             "/QMSm2SkfGetDeviceList",     "/QMSm2SkfGetDeviceInfo",
             "/QMSm2SkfUseDevice",         "/QMSm2SkfGetApplicationList",
             "/QMSm2SkfSetDevice",         "/QMSm2SkfVerifyPin",
             "/QMSm2SkfVerifyPinOfCtrl",   "/QMSm2SkfGetPinInfo",
             "/QMSm2SkfGetContainerList",  "/QMSm2SkfCreateContainer",
             "/QMSm2SkfDeleteContainer",   "/QMSm2SkfWriteData",
             "/QMSm2SkfReadData",          "/QMSm2SkfGenContainer",
             "/QMSm2SkfGenContainerP10",   "/QMSm2SkfGenP10",
             "/QMSm2SkfGetEnveloped",      "/QMSm2SkfImportSignX509Cert",
             "/QMSm2SkfImportEncX509Cert", "/QMSm2SkfExportSignX509Cert",
             "/QMSm2SkfExportEncX509Cert", "/QMSm2SkfSignData",
             "/QMSm2SkfVerifySignData",    "/QMSm2SkfEncryptData",
             "/QMSm2SkfDecryptData",       "/QMSm2SkfImportSignEncX509Cert"};
}

void CWebTypeFunctionEnrollVersionTool::FillList() {
    // Nine paths, 0 ("/QMGetEVersion") to 8 ("/QMGetX509FromP7Cert").
    paths = {"/QMGetEVersion",
             "/QMGetRsaCertStore",
             "/QMGetSm2CFCACertStore",
             "/QMGetDistinctNameKeyValuePairNumber",
             "/QMGetDistinctNameKeyValuePair",
             "/QMCompareCertTime",
             "/QMGenSecureAuthCode",
             "/QMGetX509CertInfo",
             "/QMGetX509FromP7Cert"};
}

void CWebTypeFunctionSignSKF::FillList() {
    // Eleven paths, 0 to 10. This is slot 5, whose operations run in CWebOperateQuilmarkSKF.
    paths = {"/QMSkfGetCertsListInfo",
             "/QMSkfAttachedSign",
             "/QMSkfAttachedVerify",
             "/QMSkfDetachedSign",
             "/QMSkfDetachedVerify",
             "/QMSkfRawSign",
             "/QMSkfRawVerify",
             "/QMSkfEncryptedEnvelop",
             "/QMSkfEncryptedSignEnvelop",
             "/QMSkfGetCertInfoForIndex",
             "/QMSkfGetCertPublicKeyInfoForIndex"};
}

void CWebTypeFunctionExtendDLL::FillList() {
    // Six paths, 0 to 5, in slot 6.
    paths = {"/QMLoadExtendDLL",
             "/QMFreeExtendDLL",
             "/QMStdCallDLLFuncParameterZero",
             "/QMStdCallDLLFuncParameterOutCPtrOne",
             "/QMCallDLLFuncParameterZero",
             "/QMCallDLLFuncParameterOutCPtrOne"};
}

// The slot index is the family number that Route reports and CreateOperation accepts. Each list is
// filled only after all seven slots hold an object.
CWebserverType::CWebserverType() {
    families_[0] = std::make_unique<CWebTypeFunctionSign>();
    families_[1] = std::make_unique<CWebTypeFunctionEnroll>();
    families_[2] = std::make_unique<CWebTypeFunctionEnrollSM2CFCA>();
    families_[3] = std::make_unique<CWebTypeFunctionEnrollSM2SKF>();
    families_[4] = std::make_unique<CWebTypeFunctionEnrollVersionTool>();
    families_[5] = std::make_unique<CWebTypeFunctionSignSKF>();
    families_[6] = std::make_unique<CWebTypeFunctionExtendDLL>();
    for (auto& family : families_) family->FillList();
}

RouteResult CWebserverType::Route(const std::string& path) const {
    for (int family = 0; family < kFamilyCount; ++family) {
        // The constructor fills every slot, so this skip applies only to a slot that holds no
        // object.
        if (!families_[family]) continue;
        int32_t index = families_[family]->FindPath(path);
        // Only found, family and index are set here.
        if (index != -1) return {true, family, index};
    }
    return {};
}

std::unique_ptr<CWebServerBase> CWebserverType::CreateOperation(int family) {
    // Each case must match the list class in the same constructor slot. Any other number, such as
    // the -1 family of a failed route, gives nullptr.
    switch (family) {
        case 0:
            return std::make_unique<CWebOperateQuilmark>();
        case 1:
            return std::make_unique<CWebOperateNetEnroll>();
        case 2:
            return std::make_unique<CWebOperateNetEnrollSM2CFCA>();
        case 3:
            return std::make_unique<CWebOperateNetEnrollSM2SKF>();
        case 4:
            return std::make_unique<CWebOperateNetEnrollVersionTool>();
        case 5:
            return std::make_unique<CWebOperateQuilmarkSKF>();
        case 6:
            return std::make_unique<CWebOperateExtendDLL>();
        default:
            return nullptr;
    }
}

// Always the banner, whatever the request or its origin.
std::string CWebserverType::Operate() {
    ClearReply();
    SetRawReply(kServiceBanner);
    return WriteResponse();
}

}  // namespace quilmark
