#pragma once
// The exported functions of the enrolment library Merovant as the service calls them: one
// function type per export, named after it. Both the bridge and any library built here use
// these types, so an argument list cannot drift between the two sides.
//
// Every function uses the C calling convention (the only one on x86-64). The first argument
// of every function except getLibraryHandle is the library handle. Texts are BSTRs of the
// OLE-automation layer: inputs are owned and freed by the caller, outputs are allocated by the
// library and freed by the caller. Lists come back as a VARIANT holding a one-dimensional
// SAFEARRAY of VARIANTs that hold BSTRs. Flags are VARIANT_BOOL (-1 true, 0 false), except the
// last flag of rsa_csp_genContainerP10 and rsa_csp_genP10, a 16-bit 0 or 1. Return values
// matter only for get_Version, get_rsaCertStore and get_smCFCACertStore (0 = success).

#include <cstdint>

#include "service/platform/oleaut/oleaut.h"

namespace quilmark::enroll::abi {

using Handle = int32_t;
using Status = int32_t;

// Handle and utility functions.
using getLibraryHandle = Handle();
using releaseLibraryHandle = Status(Handle);
using isShowErrorWindow = Status(Handle, VARIANT_BOOL show);
using getEnrollError = Status(Handle, BSTR* text);
using get_Version = Status(Handle, BSTR* text);
using get_rsaCertStore = Status(Handle, BSTR* text);
using get_smCFCACertStore = Status(Handle, BSTR* text);
using getDistinctNameKeyValuePairNumber = Status(Handle, BSTR dn, int32_t* count);
using getDistinctNameKeyValuePair = Status(Handle, BSTR dn, int32_t index, VARIANT* list);
using compareCertTime = Status(Handle, BSTR first, BSTR second, int32_t* result);
using genSecureAuthCode = Status(Handle, BSTR refNo, BSTR authCode, BSTR p10, BSTR* code);
using getX509CertInfo = Status(Handle, BSTR cert, VARIANT* list);
using getX509FromP7Cert = Status(Handle, BSTR p7, BSTR* cert);

// RSA key providers.
using rsa_csp_getCountOfCert = Status(Handle, int32_t* count);
using rsa_csp_getCertInfo = Status(Handle, int32_t index, VARIANT* list);
using rsa_csp_delContainer = Status(Handle, BSTR provider, BSTR container);
using rsa_csp_setProvider = Status(Handle, BSTR provider);
using rsa_csp_listProvider = Status(Handle, VARIANT* list);
using rsa_csp_createContainer = Status(Handle, BSTR container);
using rsa_csp_deleteContainer = Status(Handle, BSTR container);
using rsa_csp_genContainer = Status(Handle, BSTR* container);
using rsa_csp_genContainerP10 = Status(Handle, VARIANT_BOOL sign, int32_t keySize, BSTR dn,
                                       BSTR digestOid, BSTR publicKeyOid, BSTR signatureOid,
                                       VARIANT_BOOL exportable, int16_t protect, VARIANT* list);
using rsa_csp_genP10 = Status(Handle, BSTR container, VARIANT_BOOL sign, int32_t keySize, BSTR dn,
                              BSTR digestOid, BSTR publicKeyOid, BSTR signatureOid,
                              VARIANT_BOOL exportable, int16_t protect, BSTR* p10);
using rsa_csp_genEncKeyPair = Status(Handle, BSTR* keyPair);
using rsa_csp_delEncKeyPair = Status(Handle);
using rsa_csp_importX509CertToStore = Status(Handle, BSTR cert, VARIANT_BOOL root);
using rsa_csp_delX509CertInStore = Status(Handle, BSTR issuer, BSTR serial, int32_t* cell);
using rsa_csp_importSignX509Cert = Status(Handle, BSTR container, BSTR cert);
using rsa_csp_importEncX509Cert = Status(Handle, BSTR container, BSTR cert, BSTR encPrivateKey,
                                         BSTR ukek, VARIANT_BOOL exportable, VARIANT_BOOL protect);
using rsa_csp_importSignP7Cert = Status(Handle, BSTR container, BSTR p7);
using rsa_csp_importEncP7Cert = Status(Handle, BSTR container, BSTR p7, BSTR encPrivateKey,
                                       BSTR ukek, VARIANT_BOOL exportable, VARIANT_BOOL protect);
using rsa_csp_exportSignX509Cert = Status(Handle, BSTR container, BSTR* cert);
using rsa_csp_exportEncX509Cert = Status(Handle, BSTR container, BSTR* cert);
using rsa_csp_exportPfxCert = Status(Handle, BSTR issuer, BSTR serial, BSTR password,
                                     VARIANT_BOOL saveAs, BSTR* pfx);
using rsa_csp_exportContainerPfxCert = Status(Handle, BSTR container, VARIANT_BOOL signCert,
                                              BSTR password, VARIANT_BOOL saveAs, BSTR* pfx);
using rsa_csp_signData = Status(Handle, BSTR container, BSTR plainText, BSTR digestOid,
                                BSTR* signature);
using rsa_csp_verifySignData = Status(Handle, BSTR container, BSTR plainText, BSTR digestOid,
                                      BSTR signature, VARIANT_BOOL* valid);
using rsa_csp_encryptData = Status(Handle, BSTR container, BSTR plainText, BSTR* cipherText);
using rsa_csp_decryptData = Status(Handle, BSTR container, BSTR cipherText, BSTR* plainText);

// SM2 key providers of CFCA.
using sm_csp_cfca_getCountOfCert = Status(Handle, int32_t* count);
using sm_csp_cfca_getCertInfo = Status(Handle, int32_t index, VARIANT* list);
using sm_csp_cfca_delContainer = Status(Handle, BSTR provider, BSTR container);
using sm_csp_cfca_setProvider = Status(Handle, BSTR provider);
using sm_csp_cfca_listProvider = Status(Handle, VARIANT* list);
using sm_csp_cfca_createContainer = Status(Handle, BSTR container);
using sm_csp_cfca_deleteContainer = Status(Handle, BSTR container);
using sm_csp_cfca_genContainer = Status(Handle, BSTR* container);
using sm_csp_cfca_genContainerP10Encpubkey = Status(Handle, BSTR dn, VARIANT* list);
using sm_csp_cfca_genP10Encpubkey = Status(Handle, BSTR container, BSTR dn, VARIANT* list);
using sm_csp_cfca_importSignX509Cert = Status(Handle, BSTR container, BSTR cert);
using sm_csp_cfca_importEncX509Cert = Status(Handle, BSTR container, BSTR cert, BSTR encPrivateKey);
using sm_csp_cfca_signData = Status(Handle, BSTR container, BSTR plainText, BSTR* signature);

// SM2 USB keys of the SKF interface.
using sm_skf_getCountOfCert = Status(Handle, int32_t* count);
using sm_skf_getCertInfo = Status(Handle, int32_t index, VARIANT* list);
using sm_skf_delContainer = Status(Handle, BSTR provider, BSTR device, BSTR application,
                                   BSTR container, VARIANT_BOOL verifyPin);
using sm_skf_listProvider = Status(Handle, VARIANT* list);
using sm_skf_listDevice = Status(Handle, BSTR provider, VARIANT* list);
using sm_skf_getDeviceInfo = Status(Handle, BSTR provider, BSTR device, VARIANT* list);
using sm_skf_useDevice = Status(Handle, BSTR provider, BSTR device, VARIANT_BOOL bySerialNumber);
using sm_skf_listApplication = Status(Handle, BSTR provider, BSTR device, VARIANT* list);
using sm_skf_setDevice = Status(Handle, BSTR provider, BSTR device, BSTR application);
using sm_skf_VerifyPin = Status(Handle, BSTR pin, VARIANT_BOOL* valid);
using sm_skf_VerifyPinOfCtrl = Status(Handle, VARIANT_BOOL* valid);
using sm_skf_GetPinInfo = Status(Handle, VARIANT* list);
using sm_skf_listContainer = Status(Handle, VARIANT* list);
using sm_skf_createContainer = Status(Handle, BSTR container);
using sm_skf_deleteContainer = Status(Handle, BSTR container);
using sm_skf_writeData = Status(Handle, BSTR data);
using sm_skf_readData = Status(Handle, BSTR* data);
using sm_skf_genContainer = Status(Handle, BSTR* container);
using sm_skf_genContainerP10 = Status(Handle, BSTR dn, BSTR signerId, VARIANT_BOOL useId,
                                      VARIANT* list);
using sm_skf_genP10 = Status(Handle, BSTR container, BSTR dn, BSTR signerId, VARIANT_BOOL useId,
                             BSTR* p10);
using sm_skf_getEnveloped = Status(Handle, BSTR cert, int32_t algorithm, BSTR encPrivateKey,
                                   BSTR ukek, BSTR* envelope);
using sm_skf_importSignX509Cert = Status(Handle, BSTR container, BSTR cert);
using sm_skf_importEncX509Cert = Status(Handle, BSTR container, BSTR cert, BSTR encPrivateKey);
using sm_skf_exportSignX509Cert = Status(Handle, BSTR container, BSTR* cert);
using sm_skf_exportEncX509Cert = Status(Handle, BSTR container, BSTR* cert);
using sm_skf_signData = Status(Handle, BSTR container, BSTR plainText, BSTR signerId,
                               VARIANT_BOOL useId, BSTR* signature);
using sm_skf_verifySignData = Status(Handle, BSTR container, BSTR plainText, BSTR signature,
                                     BSTR signerId, VARIANT_BOOL useId, VARIANT_BOOL* valid);
using sm_skf_encryptData = Status(Handle, BSTR container, BSTR plainText, BSTR* cipherText);
using sm_skf_decryptData = Status(Handle, BSTR container, BSTR cipherText, BSTR* plainText);

}  // namespace quilmark::enroll::abi
