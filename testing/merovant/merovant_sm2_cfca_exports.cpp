// The sm_csp_cfca_ exports of the reference enrolment library: SM2 keys in the certificate
// layer's SM2 provider; merovant_sm2_cfca_work.h does the work and names the formats.

#include <string>
#include <type_traits>
#include <vector>

#include "service/enroll/enroll_library_abi.h"
#include "testing/merovant/merovant_frame.h"
#include "testing/merovant/merovant_sm2_cfca_work.h"
#include "testing/merovant/merovant_work.h"

using merovant::Number;
using merovant::RunCount;
using merovant::RunDone;
using merovant::RunList;
using merovant::RunText;
using merovant::Utf8;
namespace cfca = merovant::work::cfca;

MEROVANT_API int32_t sm_csp_cfca_getCountOfCert(int32_t handle, int32_t* count) {
    return RunCount("sm_csp_cfca_getCountOfCert", handle, {}, count,
                    [&] { return cfca::CountCertificates(); });
}

MEROVANT_API int32_t sm_csp_cfca_getCertInfo(int32_t handle, int32_t index, VARIANT* list) {
    return RunList(
        "sm_csp_cfca_getCertInfo", handle, {Number(index)}, list,
        [&] { return cfca::CertificateInfoAt(index); }, VT_NULL);
}

MEROVANT_API int32_t sm_csp_cfca_delContainer(int32_t handle, BSTR provider, BSTR container) {
    return RunDone("sm_csp_cfca_delContainer", handle, {Utf8(provider), Utf8(container)},
                   [&] { cfca::DeleteContainer(Utf8(provider), Utf8(container)); });
}

MEROVANT_API int32_t sm_csp_cfca_setProvider(int32_t handle, BSTR provider) {
    return RunDone("sm_csp_cfca_setProvider", handle, {Utf8(provider)},
                   [&] { cfca::SelectProvider(Utf8(provider)); });
}

MEROVANT_API int32_t sm_csp_cfca_listProvider(int32_t handle, VARIANT* list) {
    return RunList("sm_csp_cfca_listProvider", handle, {}, list, [] {
        return merovant::work::ProviderNames(quilmark::platform::crypt::KeyFamily::kSm2);
    });
}

MEROVANT_API int32_t sm_csp_cfca_createContainer(int32_t handle, BSTR container) {
    return RunDone("sm_csp_cfca_createContainer", handle, {Utf8(container)},
                   [&] { cfca::CreateContainer(Utf8(container)); });
}

MEROVANT_API int32_t sm_csp_cfca_deleteContainer(int32_t handle, BSTR container) {
    return RunDone("sm_csp_cfca_deleteContainer", handle, {Utf8(container)},
                   [&] { cfca::DeleteContainer("", Utf8(container)); });
}

MEROVANT_API int32_t sm_csp_cfca_genContainer(int32_t handle, BSTR* container) {
    return RunText("sm_csp_cfca_genContainer", handle, {}, container,
                   [&] { return cfca::NewContainer(); });
}

MEROVANT_API int32_t sm_csp_cfca_genContainerP10Encpubkey(int32_t handle, BSTR dn, VARIANT* list) {
    return RunList("sm_csp_cfca_genContainerP10Encpubkey", handle, {Utf8(dn)}, list,
                   [&] { return cfca::NewContainerRequest(Utf8(dn)); });
}

MEROVANT_API int32_t sm_csp_cfca_genP10Encpubkey(int32_t handle, BSTR container, BSTR dn,
                                                 VARIANT* list) {
    return RunList("sm_csp_cfca_genP10Encpubkey", handle, {Utf8(container), Utf8(dn)}, list,
                   [&] { return cfca::NewRequest(Utf8(container), Utf8(dn)); });
}

MEROVANT_API int32_t sm_csp_cfca_importSignX509Cert(int32_t handle, BSTR container, BSTR cert) {
    return RunDone("sm_csp_cfca_importSignX509Cert", handle, {Utf8(container), Utf8(cert)},
                   [&] { cfca::ImportSignCertificate(Utf8(container), Utf8(cert)); });
}

MEROVANT_API int32_t sm_csp_cfca_importEncX509Cert(int32_t handle, BSTR container, BSTR cert,
                                                   BSTR encPrivateKey) {
    return RunDone("sm_csp_cfca_importEncX509Cert", handle,
                   {Utf8(container), Utf8(cert), Utf8(encPrivateKey)}, [&] {
                       cfca::ImportEncryptionCertificate(Utf8(container), Utf8(cert),
                                                         Utf8(encPrivateKey));
                   });
}

MEROVANT_API int32_t sm_csp_cfca_signData(int32_t handle, BSTR container, BSTR plainText,
                                          BSTR* signature) {
    return RunText("sm_csp_cfca_signData", handle, {Utf8(container), Utf8(plainText)}, signature,
                   [&] { return cfca::Sign(Utf8(container), Utf8(plainText)); });
}

// ---- Every export has the type the service calls it with ----

#define MEROVANT_CHECK(fn) \
    static_assert(std::is_same_v<decltype(::fn), quilmark::enroll::abi::fn>, #fn);

MEROVANT_CHECK(sm_csp_cfca_getCountOfCert)
MEROVANT_CHECK(sm_csp_cfca_getCertInfo)
MEROVANT_CHECK(sm_csp_cfca_delContainer)
MEROVANT_CHECK(sm_csp_cfca_setProvider)
MEROVANT_CHECK(sm_csp_cfca_listProvider)
MEROVANT_CHECK(sm_csp_cfca_createContainer)
MEROVANT_CHECK(sm_csp_cfca_deleteContainer)
MEROVANT_CHECK(sm_csp_cfca_genContainer)
MEROVANT_CHECK(sm_csp_cfca_genContainerP10Encpubkey)
MEROVANT_CHECK(sm_csp_cfca_genP10Encpubkey)
MEROVANT_CHECK(sm_csp_cfca_importSignX509Cert)
MEROVANT_CHECK(sm_csp_cfca_importEncX509Cert)
MEROVANT_CHECK(sm_csp_cfca_signData)
