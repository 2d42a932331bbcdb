// The exported functions of the reference enrolment library, with the names, C calling
// convention and argument lists the service calls (checked against the service's own
// declarations below). Each export clears the last error text, writes its trace line, applies
// the MEROVANT_FAIL switch, checks the handle and does its work; a failure leaves its outputs
// unwritten (a list output gets its failure mark) and its text for getEnrollError.
// The SM2 functions are in merovant_sm2_cfca_exports.cpp and merovant_sm2_skf_exports.cpp.

#include <string>
#include <type_traits>
#include <vector>

#include "service/enroll/enroll_library_abi.h"
#include "testing/merovant/merovant_frame.h"
#include "testing/merovant/merovant_sm2_skf_work.h"
#include "testing/merovant/merovant_support.h"
#include "testing/merovant/merovant_work.h"

namespace {

using merovant::FlagText;
using merovant::LibraryError;
using merovant::Number;
using merovant::Run;
using merovant::RunList;
using merovant::Utf8;

// The three functions whose return value the service reads: a failure still fills the
// output, as a library may do, and shows only in the return value.
int32_t StatusText(const char* name, int32_t handle, BSTR* text, const std::string& value) {
    merovant::ClearLastError();
    merovant::Trace(name, {});
    if (handle == 0 || handle != merovant::HandleValue()) {
        merovant::SetLastError("invalid library handle");
        return 1;
    }
    try {
        merovant::WriteText(text, value);
    } catch (const LibraryError& failure) {
        merovant::SetLastError(failure.what());
        return 1;
    }
    if (auto failure = merovant::InjectedFailure(name)) {
        merovant::SetLastError(*failure);
        return 1;
    }
    return 0;
}

}  // namespace

// ---- Handle and utility functions ----

MEROVANT_API int32_t getLibraryHandle() {
    merovant::Trace("getLibraryHandle", {});
    return merovant::HandleValue();
}

MEROVANT_API int32_t releaseLibraryHandle(int32_t handle) {
    merovant::Trace("releaseLibraryHandle", {Number(handle)});
    // The library stays mapped between requests: the SKF session (provider, key handles, PIN
    // login) ends with the request that opened it.
    merovant::skf::EndSession();
    return 0;
}

MEROVANT_API int32_t isShowErrorWindow(int32_t handle, VARIANT_BOOL show) {
    // There are no windows to show here; the flag is only traced.
    return Run("isShowErrorWindow", handle, {FlagText(show)}, [] {});
}

MEROVANT_API int32_t getEnrollError(int32_t handle, BSTR* text) {
    // Asking does not change the answer: the same text until the next call of another export.
    if (text == nullptr) return 1;
    merovant::WriteText(
        text, handle == merovant::HandleValue() ? merovant::LastError() : "invalid library handle");
    return 0;
}

MEROVANT_API int32_t get_Version(int32_t handle, BSTR* text) {
    return StatusText("get_Version", handle, text, "Merovant reference enrolment library 1.0.0");
}

MEROVANT_API int32_t get_rsaCertStore(int32_t handle, BSTR* text) {
    return StatusText("get_rsaCertStore", handle, text, "MY");
}

MEROVANT_API int32_t get_smCFCACertStore(int32_t handle, BSTR* text) {
    return StatusText("get_smCFCACertStore", handle, text, "MY");
}

MEROVANT_API int32_t getDistinctNameKeyValuePairNumber(int32_t handle, BSTR dn, int32_t* count) {
    return Run("getDistinctNameKeyValuePairNumber", handle, {Utf8(dn)}, [&] {
        auto pairs = merovant::work::SplitDistinguishedName(Utf8(dn));
        if (count != nullptr) *count = static_cast<int32_t>(pairs.size());
    });
}

MEROVANT_API int32_t getDistinctNameKeyValuePair(int32_t handle, BSTR dn, int32_t index,
                                                 VARIANT* list) {
    return RunList("getDistinctNameKeyValuePair", handle, {Utf8(dn), Number(index)}, list, [&] {
        auto pairs = merovant::work::SplitDistinguishedName(Utf8(dn));
        if (index < 0 || static_cast<size_t>(index) >= pairs.size()) {
            throw LibraryError("no pair at index " + std::to_string(index));
        }
        const auto& pair = pairs[static_cast<size_t>(index)];
        return std::vector<std::string>{pair.first, pair.second};
    });
}

MEROVANT_API int32_t compareCertTime(int32_t handle, BSTR first, BSTR second, int32_t* result) {
    return Run("compareCertTime", handle, {Utf8(first), Utf8(second)}, [&] {
        int32_t order = merovant::work::CompareTimes(Utf8(first), Utf8(second));
        if (result != nullptr) *result = order;
    });
}

MEROVANT_API int32_t genSecureAuthCode(int32_t handle, BSTR refNo, BSTR authCode, BSTR p10,
                                       BSTR* code) {
    return Run("genSecureAuthCode", handle, {Utf8(refNo), Utf8(authCode), Utf8(p10)}, [&] {
        merovant::WriteText(code,
                            merovant::work::SecureAuthCode(Utf8(refNo), Utf8(authCode), Utf8(p10)));
    });
}

MEROVANT_API int32_t getX509CertInfo(int32_t handle, BSTR cert, VARIANT* list) {
    // Converted once: a certificate text may be large.
    const std::string text = Utf8(cert);
    return RunList("getX509CertInfo", handle, {text}, list,
                   [&] { return merovant::work::CertificateInfo(text); });
}

MEROVANT_API int32_t getX509FromP7Cert(int32_t handle, BSTR p7, BSTR* cert) {
    return Run("getX509FromP7Cert", handle, {Utf8(p7)},
               [&] { merovant::WriteText(cert, merovant::work::CertificateFromPkcs7(Utf8(p7))); });
}

// ---- RSA key providers ----

MEROVANT_API int32_t rsa_csp_getCountOfCert(int32_t handle, int32_t* count) {
    return Run("rsa_csp_getCountOfCert", handle, {}, [&] {
        int32_t value = merovant::work::CountCertificates();
        if (count != nullptr) *count = value;
    });
}

MEROVANT_API int32_t rsa_csp_getCertInfo(int32_t handle, int32_t index, VARIANT* list) {
    return RunList("rsa_csp_getCertInfo", handle, {Number(index)}, list,
                   [&] { return merovant::work::CertificateInfoAt(index); });
}

MEROVANT_API int32_t rsa_csp_delContainer(int32_t handle, BSTR provider, BSTR container) {
    return Run("rsa_csp_delContainer", handle, {Utf8(provider), Utf8(container)},
               [&] { merovant::work::DeleteContainer(Utf8(provider), Utf8(container)); });
}

MEROVANT_API int32_t rsa_csp_setProvider(int32_t handle, BSTR provider) {
    return Run("rsa_csp_setProvider", handle, {Utf8(provider)},
               [&] { merovant::work::SelectProvider(Utf8(provider)); });
}

MEROVANT_API int32_t rsa_csp_listProvider(int32_t handle, VARIANT* list) {
    return RunList("rsa_csp_listProvider", handle, {}, list, [] {
        return merovant::work::ProviderNames(quilmark::platform::crypt::KeyFamily::kRsa);
    });
}

MEROVANT_API int32_t rsa_csp_createContainer(int32_t handle, BSTR container) {
    return Run("rsa_csp_createContainer", handle, {Utf8(container)},
               [&] { merovant::work::CreateContainer(Utf8(container)); });
}

MEROVANT_API int32_t rsa_csp_deleteContainer(int32_t handle, BSTR container) {
    return Run("rsa_csp_deleteContainer", handle, {Utf8(container)},
               [&] { merovant::work::DeleteContainer("", Utf8(container)); });
}

MEROVANT_API int32_t rsa_csp_genContainer(int32_t handle, BSTR* container) {
    return Run("rsa_csp_genContainer", handle, {},
               [&] { merovant::WriteText(container, merovant::work::NewContainer()); });
}

MEROVANT_API int32_t rsa_csp_genContainerP10(int32_t handle, VARIANT_BOOL sign, int32_t keySize,
                                             BSTR dn, BSTR digestOid, BSTR publicKeyOid,
                                             BSTR signatureOid, VARIANT_BOOL exportable,
                                             int16_t protect, VARIANT* list) {
    // Keys are kept as the certificate layer keeps them; export and protection do not apply.
    return RunList("rsa_csp_genContainerP10", handle,
                   {FlagText(sign), Number(keySize), Utf8(dn), Utf8(digestOid), Utf8(publicKeyOid),
                    Utf8(signatureOid), FlagText(exportable), Number(protect)},
                   list, [&] {
                       return merovant::work::NewContainerRequest(
                           sign != VARIANT_FALSE, keySize, Utf8(dn), Utf8(digestOid),
                           Utf8(publicKeyOid), Utf8(signatureOid));
                   });
}

MEROVANT_API int32_t rsa_csp_genP10(int32_t handle, BSTR container, VARIANT_BOOL sign,
                                    int32_t keySize, BSTR dn, BSTR digestOid, BSTR publicKeyOid,
                                    BSTR signatureOid, VARIANT_BOOL exportable, int16_t protect,
                                    BSTR* p10) {
    return Run("rsa_csp_genP10", handle,
               {Utf8(container), FlagText(sign), Number(keySize), Utf8(dn), Utf8(digestOid),
                Utf8(publicKeyOid), Utf8(signatureOid), FlagText(exportable), Number(protect)},
               [&] {
                   merovant::WriteText(
                       p10, merovant::work::NewRequest(Utf8(container), sign != VARIANT_FALSE,
                                                       keySize, Utf8(dn), Utf8(digestOid),
                                                       Utf8(publicKeyOid), Utf8(signatureOid)));
               });
}

MEROVANT_API int32_t rsa_csp_genEncKeyPair(int32_t handle, BSTR* keyPair) {
    return Run("rsa_csp_genEncKeyPair", handle, {},
               [&] { merovant::WriteText(keyPair, merovant::work::NewEncryptionKeyPair()); });
}

MEROVANT_API int32_t rsa_csp_delEncKeyPair(int32_t handle) {
    return Run("rsa_csp_delEncKeyPair", handle, {},
               [] { merovant::work::DeleteEncryptionKeyPair(); });
}

MEROVANT_API int32_t rsa_csp_importX509CertToStore(int32_t handle, BSTR cert, VARIANT_BOOL root) {
    return Run("rsa_csp_importX509CertToStore", handle, {Utf8(cert), FlagText(root)},
               [&] { merovant::work::ImportToStore(Utf8(cert), root != VARIANT_FALSE); });
}

MEROVANT_API int32_t rsa_csp_delX509CertInStore(int32_t handle, BSTR issuer, BSTR serial,
                                                int32_t* cell) {
    return Run("rsa_csp_delX509CertInStore", handle, {Utf8(issuer), Utf8(serial)}, [&] {
        int32_t removed = merovant::work::DeleteFromStores(Utf8(issuer), Utf8(serial));
        if (cell != nullptr) *cell = removed;
    });
}

MEROVANT_API int32_t rsa_csp_importSignX509Cert(int32_t handle, BSTR container, BSTR cert) {
    return Run("rsa_csp_importSignX509Cert", handle, {Utf8(container), Utf8(cert)},
               [&] { merovant::work::ImportCertificate(Utf8(container), Utf8(cert), "", ""); });
}

MEROVANT_API int32_t rsa_csp_importEncX509Cert(int32_t handle, BSTR container, BSTR cert,
                                               BSTR encPrivateKey, BSTR ukek,
                                               VARIANT_BOOL exportable, VARIANT_BOOL protect) {
    return Run("rsa_csp_importEncX509Cert", handle,
               {Utf8(container), Utf8(cert), Utf8(encPrivateKey), Utf8(ukek), FlagText(exportable),
                FlagText(protect)},
               [&] {
                   merovant::work::ImportCertificate(Utf8(container), Utf8(cert),
                                                     Utf8(encPrivateKey), Utf8(ukek));
               });
}

MEROVANT_API int32_t rsa_csp_importSignP7Cert(int32_t handle, BSTR container, BSTR p7) {
    return Run("rsa_csp_importSignP7Cert", handle, {Utf8(container), Utf8(p7)},
               [&] { merovant::work::ImportPkcs7(Utf8(container), Utf8(p7), "", ""); });
}

MEROVANT_API int32_t rsa_csp_importEncP7Cert(int32_t handle, BSTR container, BSTR p7,
                                             BSTR encPrivateKey, BSTR ukek, VARIANT_BOOL exportable,
                                             VARIANT_BOOL protect) {
    return Run("rsa_csp_importEncP7Cert", handle,
               {Utf8(container), Utf8(p7), Utf8(encPrivateKey), Utf8(ukek), FlagText(exportable),
                FlagText(protect)},
               [&] {
                   merovant::work::ImportPkcs7(Utf8(container), Utf8(p7), Utf8(encPrivateKey),
                                               Utf8(ukek));
               });
}

MEROVANT_API int32_t rsa_csp_exportSignX509Cert(int32_t handle, BSTR container, BSTR* cert) {
    return Run("rsa_csp_exportSignX509Cert", handle, {Utf8(container)}, [&] {
        merovant::WriteText(cert, merovant::work::ExportCertificate(Utf8(container), 2));
    });
}

MEROVANT_API int32_t rsa_csp_exportEncX509Cert(int32_t handle, BSTR container, BSTR* cert) {
    return Run("rsa_csp_exportEncX509Cert", handle, {Utf8(container)}, [&] {
        merovant::WriteText(cert, merovant::work::ExportCertificate(Utf8(container), 1));
    });
}

MEROVANT_API int32_t rsa_csp_exportPfxCert(int32_t handle, BSTR issuer, BSTR serial, BSTR password,
                                           VARIANT_BOOL saveAs, BSTR* pfx) {
    // "Save as" would open a file dialog; there is no window here, so the PFX is only returned.
    return Run("rsa_csp_exportPfxCert", handle, {Utf8(issuer), Utf8(serial), FlagText(saveAs)},
               [&] {
                   merovant::WriteText(
                       pfx, merovant::work::ExportPfx(Utf8(issuer), Utf8(serial), Utf8(password)));
               });
}

MEROVANT_API int32_t rsa_csp_exportContainerPfxCert(int32_t handle, BSTR container,
                                                    VARIANT_BOOL signCert, BSTR password,
                                                    VARIANT_BOOL saveAs, BSTR* pfx) {
    return Run("rsa_csp_exportContainerPfxCert", handle,
               {Utf8(container), FlagText(signCert), FlagText(saveAs)}, [&] {
                   merovant::WriteText(
                       pfx, merovant::work::ExportContainerPfx(
                                Utf8(container), signCert != VARIANT_FALSE, Utf8(password)));
               });
}

MEROVANT_API int32_t rsa_csp_signData(int32_t handle, BSTR container, BSTR plainText,
                                      BSTR digestOid, BSTR* signature) {
    return Run(
        "rsa_csp_signData", handle, {Utf8(container), Utf8(plainText), Utf8(digestOid)}, [&] {
            merovant::WriteText(
                signature, merovant::work::Sign(Utf8(container), Utf8(plainText), Utf8(digestOid)));
        });
}

MEROVANT_API int32_t rsa_csp_verifySignData(int32_t handle, BSTR container, BSTR plainText,
                                            BSTR digestOid, BSTR signature, VARIANT_BOOL* valid) {
    return Run("rsa_csp_verifySignData", handle,
               {Utf8(container), Utf8(plainText), Utf8(digestOid), Utf8(signature)}, [&] {
                   bool verified = merovant::work::Verify(Utf8(container), Utf8(plainText),
                                                          Utf8(digestOid), Utf8(signature));
                   if (valid != nullptr) *valid = verified ? VARIANT_TRUE : VARIANT_FALSE;
               });
}

MEROVANT_API int32_t rsa_csp_encryptData(int32_t handle, BSTR container, BSTR plainText,
                                         BSTR* cipherText) {
    return Run("rsa_csp_encryptData", handle, {Utf8(container), Utf8(plainText)}, [&] {
        merovant::WriteText(cipherText, merovant::work::Encrypt(Utf8(container), Utf8(plainText)));
    });
}

MEROVANT_API int32_t rsa_csp_decryptData(int32_t handle, BSTR container, BSTR cipherText,
                                         BSTR* plainText) {
    return Run("rsa_csp_decryptData", handle, {Utf8(container), Utf8(cipherText)}, [&] {
        merovant::WriteText(plainText, merovant::work::Decrypt(Utf8(container), Utf8(cipherText)));
    });
}

// ---- Every export has the type the service calls it with ----

#define MEROVANT_CHECK(fn) \
    static_assert(std::is_same_v<decltype(::fn), quilmark::enroll::abi::fn>, #fn);

MEROVANT_CHECK(getLibraryHandle)
MEROVANT_CHECK(releaseLibraryHandle)
MEROVANT_CHECK(isShowErrorWindow)
MEROVANT_CHECK(getEnrollError)
MEROVANT_CHECK(get_Version)
MEROVANT_CHECK(get_rsaCertStore)
MEROVANT_CHECK(get_smCFCACertStore)
MEROVANT_CHECK(getDistinctNameKeyValuePairNumber)
MEROVANT_CHECK(getDistinctNameKeyValuePair)
MEROVANT_CHECK(compareCertTime)
MEROVANT_CHECK(genSecureAuthCode)
MEROVANT_CHECK(getX509CertInfo)
MEROVANT_CHECK(getX509FromP7Cert)
MEROVANT_CHECK(rsa_csp_getCountOfCert)
MEROVANT_CHECK(rsa_csp_getCertInfo)
MEROVANT_CHECK(rsa_csp_delContainer)
MEROVANT_CHECK(rsa_csp_setProvider)
MEROVANT_CHECK(rsa_csp_listProvider)
MEROVANT_CHECK(rsa_csp_createContainer)
MEROVANT_CHECK(rsa_csp_deleteContainer)
MEROVANT_CHECK(rsa_csp_genContainer)
MEROVANT_CHECK(rsa_csp_genContainerP10)
MEROVANT_CHECK(rsa_csp_genP10)
MEROVANT_CHECK(rsa_csp_genEncKeyPair)
MEROVANT_CHECK(rsa_csp_delEncKeyPair)
MEROVANT_CHECK(rsa_csp_importX509CertToStore)
MEROVANT_CHECK(rsa_csp_delX509CertInStore)
MEROVANT_CHECK(rsa_csp_importSignX509Cert)
MEROVANT_CHECK(rsa_csp_importEncX509Cert)
MEROVANT_CHECK(rsa_csp_importSignP7Cert)
MEROVANT_CHECK(rsa_csp_importEncP7Cert)
MEROVANT_CHECK(rsa_csp_exportSignX509Cert)
MEROVANT_CHECK(rsa_csp_exportEncX509Cert)
MEROVANT_CHECK(rsa_csp_exportPfxCert)
MEROVANT_CHECK(rsa_csp_exportContainerPfxCert)
MEROVANT_CHECK(rsa_csp_signData)
MEROVANT_CHECK(rsa_csp_verifySignData)
MEROVANT_CHECK(rsa_csp_encryptData)
MEROVANT_CHECK(rsa_csp_decryptData)
