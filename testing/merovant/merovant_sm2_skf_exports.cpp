// The sm_skf_ exports of the reference enrolment library: SM2 keys on USB keys of the SKF
// interface, through the listed provider libraries.

#include <string>
#include <type_traits>
#include <vector>

#include "service/enroll/enroll_library_abi.h"
#include "testing/merovant/merovant_frame.h"

using merovant::FlagText;
using merovant::NotSupported;
using merovant::Number;
using merovant::RunCount;
using merovant::RunDone;
using merovant::RunList;
using merovant::RunText;
using merovant::RunYesNo;
using merovant::Utf8;

MEROVANT_API int32_t sm_skf_getCountOfCert(int32_t handle, int32_t* count) {
    return RunCount("sm_skf_getCountOfCert", handle, {}, count,
                    [&]() -> int32_t { NotSupported("sm_skf_getCountOfCert"); });
}

MEROVANT_API int32_t sm_skf_getCertInfo(int32_t handle, int32_t index, VARIANT* list) {
    return RunList("sm_skf_getCertInfo", handle, {Number(index)}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_getCertInfo"); });
}

MEROVANT_API int32_t sm_skf_delContainer(int32_t handle, BSTR provider, BSTR device,
                                         BSTR application, BSTR container, VARIANT_BOOL verifyPin) {
    return RunDone(
        "sm_skf_delContainer", handle,
        {Utf8(provider), Utf8(device), Utf8(application), Utf8(container), FlagText(verifyPin)},
        [&] { NotSupported("sm_skf_delContainer"); });
}

MEROVANT_API int32_t sm_skf_listProvider(int32_t handle, VARIANT* list) {
    return RunList("sm_skf_listProvider", handle, {}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_listProvider"); });
}

MEROVANT_API int32_t sm_skf_listDevice(int32_t handle, BSTR provider, VARIANT* list) {
    return RunList("sm_skf_listDevice", handle, {Utf8(provider)}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_listDevice"); });
}

MEROVANT_API int32_t sm_skf_getDeviceInfo(int32_t handle, BSTR provider, BSTR device,
                                          VARIANT* list) {
    return RunList("sm_skf_getDeviceInfo", handle, {Utf8(provider), Utf8(device)}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_getDeviceInfo"); });
}

MEROVANT_API int32_t sm_skf_useDevice(int32_t handle, BSTR provider, BSTR device,
                                      VARIANT_BOOL bySerialNumber) {
    return RunDone("sm_skf_useDevice", handle,
                   {Utf8(provider), Utf8(device), FlagText(bySerialNumber)},
                   [&] { NotSupported("sm_skf_useDevice"); });
}

MEROVANT_API int32_t sm_skf_listApplication(int32_t handle, BSTR provider, BSTR device,
                                            VARIANT* list) {
    return RunList("sm_skf_listApplication", handle, {Utf8(provider), Utf8(device)}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_listApplication"); });
}

MEROVANT_API int32_t sm_skf_setDevice(int32_t handle, BSTR provider, BSTR device,
                                      BSTR application) {
    return RunDone("sm_skf_setDevice", handle, {Utf8(provider), Utf8(device), Utf8(application)},
                   [&] { NotSupported("sm_skf_setDevice"); });
}

MEROVANT_API int32_t sm_skf_VerifyPin(int32_t handle, BSTR pin, VARIANT_BOOL* valid) {
    return RunYesNo("sm_skf_VerifyPin", handle, {Utf8(pin)}, valid,
                    [&]() -> bool { NotSupported("sm_skf_VerifyPin"); });
}

MEROVANT_API int32_t sm_skf_VerifyPinOfCtrl(int32_t handle, VARIANT_BOOL* valid) {
    return RunYesNo("sm_skf_VerifyPinOfCtrl", handle, {}, valid,
                    [&]() -> bool { NotSupported("sm_skf_VerifyPinOfCtrl"); });
}

MEROVANT_API int32_t sm_skf_GetPinInfo(int32_t handle, VARIANT* list) {
    return RunList("sm_skf_GetPinInfo", handle, {}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_GetPinInfo"); });
}

MEROVANT_API int32_t sm_skf_listContainer(int32_t handle, VARIANT* list) {
    return RunList("sm_skf_listContainer", handle, {}, list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_listContainer"); });
}

MEROVANT_API int32_t sm_skf_createContainer(int32_t handle, BSTR container) {
    return RunDone("sm_skf_createContainer", handle, {Utf8(container)},
                   [&] { NotSupported("sm_skf_createContainer"); });
}

MEROVANT_API int32_t sm_skf_deleteContainer(int32_t handle, BSTR container) {
    return RunDone("sm_skf_deleteContainer", handle, {Utf8(container)},
                   [&] { NotSupported("sm_skf_deleteContainer"); });
}

MEROVANT_API int32_t sm_skf_writeData(int32_t handle, BSTR data) {
    return RunDone("sm_skf_writeData", handle, {Utf8(data)},
                   [&] { NotSupported("sm_skf_writeData"); });
}

MEROVANT_API int32_t sm_skf_readData(int32_t handle, BSTR* data) {
    return RunText("sm_skf_readData", handle, {}, data,
                   [&]() -> std::string { NotSupported("sm_skf_readData"); });
}

MEROVANT_API int32_t sm_skf_genContainer(int32_t handle, BSTR* container) {
    return RunText("sm_skf_genContainer", handle, {}, container,
                   [&]() -> std::string { NotSupported("sm_skf_genContainer"); });
}

MEROVANT_API int32_t sm_skf_genContainerP10(int32_t handle, BSTR dn, BSTR signerId,
                                            VARIANT_BOOL useId, VARIANT* list) {
    return RunList("sm_skf_genContainerP10", handle, {Utf8(dn), Utf8(signerId), FlagText(useId)},
                   list,
                   [&]() -> std::vector<std::string> { NotSupported("sm_skf_genContainerP10"); });
}

MEROVANT_API int32_t sm_skf_genP10(int32_t handle, BSTR container, BSTR dn, BSTR signerId,
                                   VARIANT_BOOL useId, BSTR* p10) {
    return RunText("sm_skf_genP10", handle,
                   {Utf8(container), Utf8(dn), Utf8(signerId), FlagText(useId)}, p10,
                   [&]() -> std::string { NotSupported("sm_skf_genP10"); });
}

MEROVANT_API int32_t sm_skf_getEnveloped(int32_t handle, BSTR cert, int32_t algorithm,
                                         BSTR encPrivateKey, BSTR ukek, BSTR* envelope) {
    return RunText("sm_skf_getEnveloped", handle,
                   {Utf8(cert), Number(algorithm), Utf8(encPrivateKey), Utf8(ukek)}, envelope,
                   [&]() -> std::string { NotSupported("sm_skf_getEnveloped"); });
}

MEROVANT_API int32_t sm_skf_importSignX509Cert(int32_t handle, BSTR container, BSTR cert) {
    return RunDone("sm_skf_importSignX509Cert", handle, {Utf8(container), Utf8(cert)},
                   [&] { NotSupported("sm_skf_importSignX509Cert"); });
}

MEROVANT_API int32_t sm_skf_importEncX509Cert(int32_t handle, BSTR container, BSTR cert,
                                              BSTR encPrivateKey) {
    return RunDone("sm_skf_importEncX509Cert", handle,
                   {Utf8(container), Utf8(cert), Utf8(encPrivateKey)},
                   [&] { NotSupported("sm_skf_importEncX509Cert"); });
}

MEROVANT_API int32_t sm_skf_exportSignX509Cert(int32_t handle, BSTR container, BSTR* cert) {
    return RunText("sm_skf_exportSignX509Cert", handle, {Utf8(container)}, cert,
                   [&]() -> std::string { NotSupported("sm_skf_exportSignX509Cert"); });
}

MEROVANT_API int32_t sm_skf_exportEncX509Cert(int32_t handle, BSTR container, BSTR* cert) {
    return RunText("sm_skf_exportEncX509Cert", handle, {Utf8(container)}, cert,
                   [&]() -> std::string { NotSupported("sm_skf_exportEncX509Cert"); });
}

MEROVANT_API int32_t sm_skf_signData(int32_t handle, BSTR container, BSTR plainText, BSTR signerId,
                                     VARIANT_BOOL useId, BSTR* signature) {
    return RunText("sm_skf_signData", handle,
                   {Utf8(container), Utf8(plainText), Utf8(signerId), FlagText(useId)}, signature,
                   [&]() -> std::string { NotSupported("sm_skf_signData"); });
}

MEROVANT_API int32_t sm_skf_verifySignData(int32_t handle, BSTR container, BSTR plainText,
                                           BSTR signature, BSTR signerId, VARIANT_BOOL useId,
                                           VARIANT_BOOL* valid) {
    return RunYesNo(
        "sm_skf_verifySignData", handle,
        {Utf8(container), Utf8(plainText), Utf8(signature), Utf8(signerId), FlagText(useId)}, valid,
        [&]() -> bool { NotSupported("sm_skf_verifySignData"); });
}

MEROVANT_API int32_t sm_skf_encryptData(int32_t handle, BSTR container, BSTR plainText,
                                        BSTR* cipherText) {
    return RunText("sm_skf_encryptData", handle, {Utf8(container), Utf8(plainText)}, cipherText,
                   [&]() -> std::string { NotSupported("sm_skf_encryptData"); });
}

MEROVANT_API int32_t sm_skf_decryptData(int32_t handle, BSTR container, BSTR cipherText,
                                        BSTR* plainText) {
    return RunText("sm_skf_decryptData", handle, {Utf8(container), Utf8(cipherText)}, plainText,
                   [&]() -> std::string { NotSupported("sm_skf_decryptData"); });
}

// ---- Every export has the type the service calls it with ----

#define MEROVANT_CHECK(fn) \
    static_assert(std::is_same_v<decltype(::fn), quilmark::enroll::abi::fn>, #fn);

MEROVANT_CHECK(sm_skf_getCountOfCert)
MEROVANT_CHECK(sm_skf_getCertInfo)
MEROVANT_CHECK(sm_skf_delContainer)
MEROVANT_CHECK(sm_skf_listProvider)
MEROVANT_CHECK(sm_skf_listDevice)
MEROVANT_CHECK(sm_skf_getDeviceInfo)
MEROVANT_CHECK(sm_skf_useDevice)
MEROVANT_CHECK(sm_skf_listApplication)
MEROVANT_CHECK(sm_skf_setDevice)
MEROVANT_CHECK(sm_skf_VerifyPin)
MEROVANT_CHECK(sm_skf_VerifyPinOfCtrl)
MEROVANT_CHECK(sm_skf_GetPinInfo)
MEROVANT_CHECK(sm_skf_listContainer)
MEROVANT_CHECK(sm_skf_createContainer)
MEROVANT_CHECK(sm_skf_deleteContainer)
MEROVANT_CHECK(sm_skf_writeData)
MEROVANT_CHECK(sm_skf_readData)
MEROVANT_CHECK(sm_skf_genContainer)
MEROVANT_CHECK(sm_skf_genContainerP10)
MEROVANT_CHECK(sm_skf_genP10)
MEROVANT_CHECK(sm_skf_getEnveloped)
MEROVANT_CHECK(sm_skf_importSignX509Cert)
MEROVANT_CHECK(sm_skf_importEncX509Cert)
MEROVANT_CHECK(sm_skf_exportSignX509Cert)
MEROVANT_CHECK(sm_skf_exportEncX509Cert)
MEROVANT_CHECK(sm_skf_signData)
MEROVANT_CHECK(sm_skf_verifySignData)
MEROVANT_CHECK(sm_skf_encryptData)
MEROVANT_CHECK(sm_skf_decryptData)
