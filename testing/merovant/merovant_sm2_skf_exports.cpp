// The sm_skf_ exports of the reference enrolment library: SM2 keys on USB keys of the SKF
// interface, through the listed provider libraries (merovant_sm2_skf_work.h has the formats and
// the session rules). A PIN is traced as "***" (an empty one as the empty text).

#include <string>
#include <type_traits>
#include <vector>

#include "service/enroll/enroll_library_abi.h"
#include "testing/merovant/merovant_frame.h"
#include "testing/merovant/merovant_sm2_skf_work.h"

using merovant::FlagText;
using merovant::Number;
using merovant::RunCount;
using merovant::RunDone;
using merovant::RunList;
using merovant::RunText;
using merovant::RunYesNo;
using merovant::Utf8;

// The count comes from a fresh walk over every listed provider, key, application and container on
// each call, so it can differ from what a later sm_skf_getCertInfo call sees if a key is plugged
// in or pulled out in between. The selected session is neither used nor changed.
MEROVANT_API int32_t sm_skf_getCountOfCert(int32_t handle, int32_t* count) {
    return RunCount("sm_skf_getCountOfCert", handle, {}, count,
                    [] { return merovant::skf::CountCertificates(); });
}

// The index is passed on unchecked: CertificateInfoAt rebuilds the whole list and refuses a
// negative index or one at or past its end. An entry holds provider, device name, serial number,
// application and container, followed by the certificate's own fields.
MEROVANT_API int32_t sm_skf_getCertInfo(int32_t handle, int32_t index, VARIANT* list) {
    return RunList("sm_skf_getCertInfo", handle, {Number(index)}, list,
                   [&] { return merovant::skf::CertificateInfoAt(index); });
}

// Unlike sm_skf_deleteContainer, this names the key outright. When every non-empty name matches
// the open session, that session and its PIN login are used; otherwise a separate session is
// opened for this call only, and then a true verifyPin always fails because no PIN has been
// verified there. Any non-zero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
MEROVANT_API int32_t sm_skf_delContainer(int32_t handle, BSTR provider, BSTR device,
                                         BSTR application, BSTR container, VARIANT_BOOL verifyPin) {
    return RunDone(
        "sm_skf_delContainer", handle,
        {Utf8(provider), Utf8(device), Utf8(application), Utf8(container), FlagText(verifyPin)},
        [&] {
            merovant::skf::DeleteContainerAt(Utf8(provider), Utf8(device), Utf8(application),
                                             Utf8(container), verifyPin != VARIANT_FALSE);
        });
}

// The provider names come from the allow list's SKF section; none is loaded or checked here.
MEROVANT_API int32_t sm_skf_listProvider(int32_t handle, VARIANT* list) {
    return RunList("sm_skf_listProvider", handle, {}, list,
                   [] { return merovant::skf::Providers(); });
}

// The provider is loaded for this call alone (an empty name means the first one listed) and
// unloaded when the call returns. The selected key stays as it is.
MEROVANT_API int32_t sm_skf_listDevice(int32_t handle, BSTR provider, VARIANT* list) {
    return RunList("sm_skf_listDevice", handle, {Utf8(provider)}, list,
                   [&] { return merovant::skf::Devices(Utf8(provider)); });
}

// The device is matched by name, not by serial number, and an empty name means the first key
// plugged in. The list is {serial number, label}.
MEROVANT_API int32_t sm_skf_getDeviceInfo(int32_t handle, BSTR provider, BSTR device,
                                          VARIANT* list) {
    return RunList("sm_skf_getDeviceInfo", handle, {Utf8(provider), Utf8(device)}, list,
                   [&] { return merovant::skf::DeviceInfo(Utf8(provider), Utf8(device)); });
}

// This replaces the selected key. With bySerialNumber set, `device` is a serial number: each
// plugged-in key is connected and asked for its serial in turn, and an empty serial is refused
// before the old session is touched. If the selection fails, every later session call fails with
// the stored reason until another selection succeeds.
MEROVANT_API int32_t sm_skf_useDevice(int32_t handle, BSTR provider, BSTR device,
                                      VARIANT_BOOL bySerialNumber) {
    return RunDone(
        "sm_skf_useDevice", handle, {Utf8(provider), Utf8(device), FlagText(bySerialNumber)}, [&] {
            merovant::skf::UseDevice(Utf8(provider), Utf8(device), bySerialNumber != VARIANT_FALSE);
        });
}

// The provider and key are opened just for this listing, and the session is left alone.
MEROVANT_API int32_t sm_skf_listApplication(int32_t handle, BSTR provider, BSTR device,
                                            VARIANT* list) {
    return RunList("sm_skf_listApplication", handle, {Utf8(provider), Utf8(device)}, list,
                   [&] { return merovant::skf::Applications(Utf8(provider), Utf8(device)); });
}

// Works like sm_skf_useDevice, but the device is always a name and the application can be chosen.
// An empty application means the key's first one.
MEROVANT_API int32_t sm_skf_setDevice(int32_t handle, BSTR provider, BSTR device,
                                      BSTR application) {
    return RunDone(
        "sm_skf_setDevice", handle, {Utf8(provider), Utf8(device), Utf8(application)},
        [&] { merovant::skf::SetDevice(Utf8(provider), Utf8(device), Utf8(application)); });
}

// SysStringLen of a null BSTR is 0, so a null PIN is traced like an empty one. A wrong or locked
// PIN gives false, with the retries left in the last error, rather than a failure. Any other SKF
// error is a failure.
MEROVANT_API int32_t sm_skf_VerifyPin(int32_t handle, BSTR pin, VARIANT_BOOL* valid) {
    // The trace shows whether a PIN came, never the PIN.
    return RunYesNo("sm_skf_VerifyPin", handle, {SysStringLen(pin) == 0 ? "" : "***"}, valid,
                    [&] { return merovant::skf::VerifyPin(Utf8(pin)); });
}

// Only the session's flag is read and the key is never asked, so with no open session the answer
// is false.
MEROVANT_API int32_t sm_skf_VerifyPinOfCtrl(int32_t handle, VARIANT_BOOL* valid) {
    return RunYesNo("sm_skf_VerifyPinOfCtrl", handle, {}, valid,
                    [] { return merovant::skf::PinVerified(); });
}

// The result is {maximum retries, remaining retries} of the user PIN, as decimal texts.
MEROVANT_API int32_t sm_skf_GetPinInfo(int32_t handle, VARIANT* list) {
    return RunList("sm_skf_GetPinInfo", handle, {}, list, [] { return merovant::skf::PinInfo(); });
}

// Lists the containers of the session's application, in the order the provider gives them.
MEROVANT_API int32_t sm_skf_listContainer(int32_t handle, VARIANT* list) {
    return RunList("sm_skf_listContainer", handle, {}, list,
                   [] { return merovant::skf::Containers(); });
}

// An empty name is refused. The new container becomes the current one for this key.
MEROVANT_API int32_t sm_skf_createContainer(int32_t handle, BSTR container) {
    return RunDone("sm_skf_createContainer", handle, {Utf8(container)},
                   [&] { merovant::skf::CreateContainer(Utf8(container)); });
}

// An empty name is refused rather than meaning the current container. If the deleted container was
// the current one, the remembered current container is cleared.
MEROVANT_API int32_t sm_skf_deleteContainer(int32_t handle, BSTR container) {
    return RunDone("sm_skf_deleteContainer", handle, {Utf8(container)},
                   [&] { merovant::skf::DeleteContainer(Utf8(container)); });
}

// The text replaces the application's single data file object, and an empty text only deletes it.
// Texts over 1 MiB are refused before anything on the key changes.
MEROVANT_API int32_t sm_skf_writeData(int32_t handle, BSTR data) {
    return RunDone("sm_skf_writeData", handle, {Utf8(data)},
                   [&] { merovant::skf::WriteData(Utf8(data)); });
}

// An application with no data file object gives the empty text, not a failure.
MEROVANT_API int32_t sm_skf_readData(int32_t handle, BSTR* data) {
    return RunText("sm_skf_readData", handle, {}, data, [] { return merovant::skf::ReadData(); });
}

// The container gets a fresh name from the service's generator with the braces removed. It holds a
// new signing key pair and becomes the current container.
MEROVANT_API int32_t sm_skf_genContainer(int32_t handle, BSTR* container) {
    return RunText("sm_skf_genContainer", handle, {}, container,
                   [] { return merovant::skf::NewContainer(); });
}

// The result is {container, PKCS #10 request}. signerId enters Z only when useId is true and the
// ID is not empty; otherwise the default identity is used. IDs over 8191 octets are refused before
// any container is created.
MEROVANT_API int32_t sm_skf_genContainerP10(int32_t handle, BSTR dn, BSTR signerId,
                                            VARIANT_BOOL useId, VARIANT* list) {
    return RunList("sm_skf_genContainerP10", handle, {Utf8(dn), Utf8(signerId), FlagText(useId)},
                   list, [&] {
                       return merovant::skf::NewContainerRequest(Utf8(dn), Utf8(signerId),
                                                                 useId != VARIANT_FALSE);
                   });
}

// An empty container means the current one. A new signing key pair is generated in it, and the
// request carries that pair's public key.
MEROVANT_API int32_t sm_skf_genP10(int32_t handle, BSTR container, BSTR dn, BSTR signerId,
                                   VARIANT_BOOL useId, BSTR* p10) {
    return RunText("sm_skf_genP10", handle,
                   {Utf8(container), Utf8(dn), Utf8(signerId), FlagText(useId)}, p10, [&] {
                       return merovant::skf::NewRequest(Utf8(container), Utf8(dn), Utf8(signerId),
                                                        useId != VARIANT_FALSE);
                   });
}

// Only SGD_SMS4_ECB is accepted, and SM1 is refused by name. The output is the Base64 of the
// provider's enveloped-key layout, built from the certificate's SM2 key, the 32-octet encrypted
// private key and the UKEK's SM2Cipher. This is the form sm_skf_importEncX509Cert takes as
// encPrivateKey.
MEROVANT_API int32_t sm_skf_getEnveloped(int32_t handle, BSTR cert, int32_t algorithm,
                                         BSTR encPrivateKey, BSTR ukek, BSTR* envelope) {
    return RunText("sm_skf_getEnveloped", handle,
                   {Utf8(cert), Number(algorithm), Utf8(encPrivateKey), Utf8(ukek)}, envelope, [&] {
                       return merovant::skf::Envelope(Utf8(cert), algorithm, Utf8(encPrivateKey),
                                                      Utf8(ukek));
                   });
}

// The certificate is imported only when its public key equals the signing public key the key
// reports for the container.
MEROVANT_API int32_t sm_skf_importSignX509Cert(int32_t handle, BSTR container, BSTR cert) {
    return RunDone("sm_skf_importSignX509Cert", handle, {Utf8(container), Utf8(cert)},
                   [&] { merovant::skf::ImportSignCertificate(Utf8(container), Utf8(cert)); });
}

// encPrivateKey must be the layout sm_skf_getEnveloped produces. Its public key must be the
// certificate's, and the key pair goes in before the certificate.
MEROVANT_API int32_t sm_skf_importEncX509Cert(int32_t handle, BSTR container, BSTR cert,
                                              BSTR encPrivateKey) {
    return RunDone("sm_skf_importEncX509Cert", handle,
                   {Utf8(container), Utf8(cert), Utf8(encPrivateKey)}, [&] {
                       merovant::skf::ImportEncCertificate(Utf8(container), Utf8(cert),
                                                           Utf8(encPrivateKey));
                   });
}

// true selects the signing slot. An empty slot is a failure, not an empty text.
MEROVANT_API int32_t sm_skf_exportSignX509Cert(int32_t handle, BSTR container, BSTR* cert) {
    return RunText("sm_skf_exportSignX509Cert", handle, {Utf8(container)}, cert,
                   [&] { return merovant::skf::ExportCertificate(Utf8(container), true); });
}

// false selects the encryption slot of the same container.
MEROVANT_API int32_t sm_skf_exportEncX509Cert(int32_t handle, BSTR container, BSTR* cert) {
    return RunText("sm_skf_exportEncX509Cert", handle, {Utf8(container)}, cert,
                   [&] { return merovant::skf::ExportCertificate(Utf8(container), false); });
}

// The token signs e = SM3(Z || M). The result is the Base64 DER SEQUENCE { r, s }.
MEROVANT_API int32_t sm_skf_signData(int32_t handle, BSTR container, BSTR plainText, BSTR signerId,
                                     VARIANT_BOOL useId, BSTR* signature) {
    return RunText("sm_skf_signData", handle,
                   {Utf8(container), Utf8(plainText), Utf8(signerId), FlagText(useId)}, signature,
                   [&] {
                       return merovant::skf::Sign(Utf8(container), Utf8(plainText), Utf8(signerId),
                                                  useId != VARIANT_FALSE);
                   });
}

// Verification runs in software against the container's signing public key. A signature that does
// not match gives false; undecodable Base64 or DER is a failure.
MEROVANT_API int32_t sm_skf_verifySignData(int32_t handle, BSTR container, BSTR plainText,
                                           BSTR signature, BSTR signerId, VARIANT_BOOL useId,
                                           VARIANT_BOOL* valid) {
    return RunYesNo(
        "sm_skf_verifySignData", handle,
        {Utf8(container), Utf8(plainText), Utf8(signature), Utf8(signerId), FlagText(useId)}, valid,
        [&] {
            return merovant::skf::Verify(Utf8(container), Utf8(plainText), Utf8(signature),
                                         Utf8(signerId), useId != VARIANT_FALSE);
        });
}

// The encryption runs in software: a random SM4-CBC key is wrapped to the container's encryption
// public key, and everything is returned as one Base64 DER structure.
MEROVANT_API int32_t sm_skf_encryptData(int32_t handle, BSTR container, BSTR plainText,
                                        BSTR* cipherText) {
    return RunText("sm_skf_encryptData", handle, {Utf8(container), Utf8(plainText)}, cipherText,
                   [&] { return merovant::skf::Encrypt(Utf8(container), Utf8(plainText)); });
}

// Only the form sm_skf_encryptData produces is accepted. The key is unwrapped and the content
// decrypted on the token.
MEROVANT_API int32_t sm_skf_decryptData(int32_t handle, BSTR container, BSTR cipherText,
                                        BSTR* plainText) {
    return RunText("sm_skf_decryptData", handle, {Utf8(container), Utf8(cipherText)}, plainText,
                   [&] { return merovant::skf::Decrypt(Utf8(container), Utf8(cipherText)); });
}

// ---- Every export has the type the service calls it with ----

#define MEROVANT_CHECK(fn) \
    static_assert(std::is_same_v<decltype(::fn), quilmark::enroll::abi::fn>, #fn);

// Each line below fails compilation if the export's type differs from the function type of the
// same name in quilmark::enroll::abi.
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
