#include "service/certstore/web_operate_quilmark.h"

#include <array>

#include "service/certstore/cert_list_endpoints.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/certstore/pkcs7_signing_endpoints.h"
#include "service/certstore/pkcs7_verification_endpoints.h"
#include "service/certstore/service_control.h"
#include "service/platform/known_folders.h"

namespace quilmark {

int32_t showEnrollErrorWindow = 0;

namespace {

using Operation = void (*)(CWebOperateQuilmark&);

// Indexed by the position of the path in the family list; nullptr where the family has no
// operation yet, which answers the empty member object.
constexpr std::array<Operation, 43> kOperations = {
    OperatePortRight,                     // 0 /PortRight
    OperateExit,                          // 1 /Exit
    OperateGetVersion,                    // 2 /GetVersion
    OperateBase64Encode,                  // 3 /QMBase64Encode
    OperateBase64Decode,                  // 4 /QMBase64Decode
    OperateHashAndBase64Encode,           // 5 /QMHashAndBase64Encode
    OperateDetachedSign,                  // 6 /QMDetachedSign
    OperateDetachedVerify,                // 7 /QMDetachedVerify
    OperateAttachedSign,                  // 8 /QMAttachedSign
    OperateAttachedVerify,                // 9 /QMAttachedVerify
    nullptr,                              // 10 /QMRawSign
    nullptr,                              // 11 /QMRawVerify
    nullptr,                              // 12 /QMEncryptedSignEnvelop
    nullptr,                              // 13 /QMDecryptSignEnvelop
    nullptr,                              // 14 /QMEncryptedEnvelop
    nullptr,                              // 15 /QMDecryptEnvelop
    nullptr,                              // 16 /QMAttachedSignDefaultDN
    nullptr,                              // 17 /QMDetachedSignDefaultDN
    nullptr,                              // 18 /QMRawSignDefaultDN
    nullptr,                              // 19 /QMRawVerifyDefaultDN
    nullptr,                              // 20 /QMEncryptedEnvelopDefaultDN
    nullptr,                              // 21 /QMEncryptedSignEnvelopDefaultDN
    nullptr,                              // 22 /QMFormFileSignDefaultDN
    nullptr,                              // 23 /QMFormFileEncryptedEnvelopDefaultDN
    nullptr,                              // 24 /QMFormFileEncryptedSignEnvelopDefaultDN
    nullptr,                              // 25 /QMFormFileGetFile
    nullptr,                              // 26 /QMFormFileSign
    nullptr,                              // 27 /QMFormFileVerify
    nullptr,                              // 28 /QMFormFileEncryptedEnvelop
    nullptr,                              // 29 /QMFormFileEncryptedSignEnvelop
    nullptr,                              // 30 /QMFormFileDecryptedEnvelop
    nullptr,                              // 31 /QMFormFileDecryptedSignEnvelop
    OperateGetCertsListInfo,              // 32 /QMGetCertsListInfo
    OperateSetCertsListInfoCache,         // 33 /QMSetCertsListInfoCache
    OperateGetCertInfoForIndex,           // 34 /QMGetCertInfoForIndex
    OperateGetCertPublicKeyInfoForIndex,  // 35 /QMGetCertPublicKeyInfoForIndex
    OperateSetCertEnrollShowErrMsg,       // 36 /QMSetCertEnrollShowErrMsg
    nullptr,                              // 37 /QMBigFileDetachedSign
    nullptr,                              // 38 /QMBigFileDetachedSignDefaultDN
    nullptr,                              // 39 /QMBigFileDetachedVerify
    nullptr,                              // 40 /QMSignHash
    nullptr,                              // 41 /QMVerifyHash
    OperateBigFileHash,                   // 42 /QMBigFileHash
};

}  // namespace

CWebOperateQuilmark::CWebOperateQuilmark() {
    if (auto roaming = platform::RoamingAppDataFolder(false)) cacheDir = *roaming + "/cache";
}

std::string CWebOperateQuilmark::RequiredParam(const std::string& name) const {
    std::string value = GetParam(name);
    if (value.empty()) throw OperationFailure(err::kGeneral);
    return value;
}

int CWebOperateQuilmark::PortGrade(const std::string& text) {
    int64_t grade = ReadDecimal(text);
    if (grade != 1 && grade != 2) throw OperationFailure(err::kBadIndex);
    return static_cast<int>(grade);
}

std::string CWebOperateQuilmark::Operate() {
    ClearReply();
    if (operationIndex >= 0 && static_cast<size_t>(operationIndex) < kOperations.size()) {
        if (Operation operation = kOperations[static_cast<size_t>(operationIndex)])
            operation(*this);
    }
    return WriteResponse();
}

}  // namespace quilmark
