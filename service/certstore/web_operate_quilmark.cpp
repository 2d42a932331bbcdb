#include "service/certstore/web_operate_quilmark.h"

#include <iterator>

#include "service/certstore/big_file_endpoints.h"
#include "service/certstore/cert_list_endpoints.h"
#include "service/certstore/default_dn_endpoints.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/certstore/envelope_endpoints.h"
#include "service/certstore/form_file_endpoints.h"
#include "service/certstore/pkcs7_signing_endpoints.h"
#include "service/certstore/pkcs7_verification_endpoints.h"
#include "service/certstore/raw_signing_endpoints.h"
#include "service/certstore/service_control.h"
#include "service/platform/known_folders.h"

namespace quilmark {

int32_t showEnrollErrorWindow = 0;

namespace {

constexpr Sharing kOwnWork = Sharing::kOwnWork;

// In operation order: a path's position is its operation number, so entries are only ever
// appended. nullptr marks an operation that is not written yet. kOwnWork: the operation touches
// nothing another request uses (no certificate list, key, library or cache folder).
constexpr Endpoint<CWebOperateQuilmark> kEndpoints[] = {
    {"/PortRight", OperatePortRight, kOwnWork},
    {"/Exit", OperateExit, kOwnWork},
    {"/GetVersion", OperateGetVersion, kOwnWork},
    {"/QMBase64Encode", OperateBase64Encode, kOwnWork},
    {"/QMBase64Decode", OperateBase64Decode, kOwnWork},
    {"/QMHashAndBase64Encode", OperateHashAndBase64Encode, kOwnWork},
    {"/QMDetachedSign", OperateDetachedSign, Sharing::kShared, kUsesKey},
    {"/QMDetachedVerify", OperateDetachedVerify, kOwnWork},
    {"/QMAttachedSign", OperateAttachedSign, Sharing::kShared, kUsesKey},
    {"/QMAttachedVerify", OperateAttachedVerify, kOwnWork},
    {"/QMRawSign", OperateRawSign, Sharing::kShared, kUsesKey},
    {"/QMRawVerify", OperateRawVerify},
    {"/QMEncryptedSignEnvelop", OperateEncryptedSignEnvelop, Sharing::kShared, kUsesKey},
    {"/QMDecryptSignEnvelop", OperateDecryptSignEnvelop, Sharing::kShared, kUsesKey},
    {"/QMEncryptedEnvelop", OperateEncryptedEnvelop},
    {"/QMDecryptEnvelop", OperateDecryptEnvelop, Sharing::kShared, kUsesKey},
    {"/QMAttachedSignDefaultDN", OperateAttachedSignDefaultDN, Sharing::kShared, kUsesKey},
    {"/QMDetachedSignDefaultDN", OperateDetachedSignDefaultDN, Sharing::kShared, kUsesKey},
    {"/QMRawSignDefaultDN", OperateRawSignDefaultDN, Sharing::kShared, kUsesKey},
    {"/QMRawVerifyDefaultDN", OperateRawVerifyDefaultDN},
    {"/QMEncryptedEnvelopDefaultDN", OperateEncryptedEnvelopDefaultDN},
    {"/QMEncryptedSignEnvelopDefaultDN", OperateEncryptedSignEnvelopDefaultDN, Sharing::kShared,
     kUsesKey},
    {"/QMFormFileSignDefaultDN", OperateFormFileSignDefaultDN, Sharing::kShared, kUsesKey},
    {"/QMFormFileEncryptedEnvelopDefaultDN", OperateFormFileEncryptedEnvelopDefaultDN},
    {"/QMFormFileEncryptedSignEnvelopDefaultDN", OperateFormFileEncryptedSignEnvelopDefaultDN,
     Sharing::kShared, kUsesKey},
    {"/QMFormFileGetFile", OperateFormFileGetFile},
    {"/QMFormFileSign", OperateFormFileSign, Sharing::kShared, kUsesKey},
    {"/QMFormFileVerify", OperateFormFileVerify},
    {"/QMFormFileEncryptedEnvelop", OperateFormFileEncryptedEnvelop},
    {"/QMFormFileEncryptedSignEnvelop", OperateFormFileEncryptedSignEnvelop, Sharing::kShared,
     kUsesKey},
    {"/QMFormFileDecryptedEnvelop", OperateFormFileDecryptedEnvelop, Sharing::kShared, kUsesKey},
    {"/QMFormFileDecryptedSignEnvelop", OperateFormFileDecryptedSignEnvelop, Sharing::kShared,
     kUsesKey},
    {"/QMGetCertsListInfo", OperateGetCertsListInfo},
    {"/QMSetCertsListInfoCache", OperateSetCertsListInfoCache},
    {"/QMGetCertInfoForIndex", OperateGetCertInfoForIndex},
    {"/QMGetCertPublicKeyInfoForIndex", OperateGetCertPublicKeyInfoForIndex},
    {"/QMSetCertEnrollShowErrMsg", OperateSetCertEnrollShowErrMsg},
    {"/QMBigFileDetachedSign", OperateBigFileDetachedSign, Sharing::kShared, kUsesKey},
    {"/QMBigFileDetachedSignDefaultDN", OperateBigFileDetachedSignDefaultDN, Sharing::kShared,
     kUsesKey},
    {"/QMBigFileDetachedVerify", OperateBigFileDetachedVerify, kOwnWork},
    {"/QMSignHash", OperateSignHash, Sharing::kShared, kUsesKey},
    {"/QMVerifyHash", OperateVerifyHash, kOwnWork},
    {"/QMBigFileHash", OperateBigFileHash, kOwnWork},
};

}  // namespace

CWebOperateQuilmark::CWebOperateQuilmark() {
    if (auto roaming = platform::RoamingAppDataFolder(false)) cacheDir = *roaming + "/cache";
}

FamilyTable<CWebOperateQuilmark> CWebOperateQuilmark::Table() {
    return kEndpoints;
}

std::string CWebOperateQuilmark::Operate() {
    return OperateFromTable(*this, Table());
}

}  // namespace quilmark
