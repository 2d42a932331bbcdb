#ifndef QUILMARK_SERVICE_USBKEY_SKF_API_H
#define QUILMARK_SERVICE_USBKEY_SKF_API_H
/*
 * The SKF interface of GM/T 0016-2012 (smart token cryptography application interface): its
 * basic types, constants, error codes, structures and function prototypes, declared from the
 * public standard for the callers of USB-key provider libraries and for our software token.
 *
 * Type widths: the standard's ULONG, DWORD, UINT32 and FLAGS are 32-bit unsigned and its BOOL,
 * LONG and INT32 32-bit signed, as on the 32-bit Windows the providers are built for. On
 * LP64 Linux `unsigned long` is 64 bits, so they are fixed-width types here; a provider built
 * for Linux x86-64 must use the same 32-bit widths. HANDLE is a pointer.
 *
 * Layout: the structures are packed to 1 octet, as the standard's header declares them, so that
 * they have the size every provider and client built on that header uses (DEVINFO 294 octets,
 * not the 296 of the natural layout); each size is asserted below its structure.
 *
 * Calling convention: DEVAPI is __stdcall on 32-bit Windows and empty elsewhere.
 *
 * Self-contained C: includes only <stdint.h>.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define DEVAPI __stdcall
#else
#define DEVAPI
#endif

/* Basic types. */
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef CHAR* LPSTR;
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Constants. */
#define ADMIN_TYPE 0
#define USER_TYPE 1

#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
#define MAX_IV_LEN 32

#define DEV_LOCK_FOREVER 0xFFFFFFFFu

/* Access rights (6.4.11). */
#define SECURE_NEVER_ACCOUNT 0x00000000u
#define SECURE_ADM_ACCOUNT 0x00000001u
#define SECURE_USER_ACCOUNT 0x00000010u
#define SECURE_ANYONE_ACCOUNT 0x000000FFu

/* Device states (6.4.12). */
#define DEV_ABSENT_STATE 0x00000000u
#define DEV_PRESENT_STATE 0x00000001u
#define DEV_UNKNOW_STATE 0x00000002u

/* Container types reported by SKF_GetContainerType (names of this project). */
#define CONTAINER_TYPE_EMPTY 0u
#define CONTAINER_TYPE_RSA 1u
#define CONTAINER_TYPE_ECC 2u

/* Block cipher algorithm identifiers. */
#define SGD_SM1_ECB 0x00000101u
#define SGD_SM1_CBC 0x00000102u
#define SGD_SM1_CFB 0x00000104u
#define SGD_SM1_OFB 0x00000108u
#define SGD_SM1_MAC 0x00000110u
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_CFB 0x00000204u
#define SGD_SSF33_OFB 0x00000208u
#define SGD_SSF33_MAC 0x00000210u
#define SGD_SMS4_ECB 0x00000401u
#define SGD_SMS4_CBC 0x00000402u
#define SGD_SMS4_CFB 0x00000404u
#define SGD_SMS4_OFB 0x00000408u
#define SGD_SMS4_MAC 0x00000410u

/* Asymmetric algorithm identifiers. */
#define SGD_RSA 0x00010000u
#define SGD_SM2_1 0x00020100u /* signature */
#define SGD_SM2_2 0x00020200u /* key exchange */
#define SGD_SM2_3 0x00020400u /* encryption */

/* Hash algorithm identifiers. */
#define SGD_SM3 0x00000001u
#define SGD_SHA1 0x00000002u
#define SGD_SHA256 0x00000004u

/* Error codes (appendix A). */
#define SAR_OK 0x00000000u
#define SAR_FAIL 0x0A000001u
#define SAR_UNKNOWNERR 0x0A000002u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_FILEERR 0x0A000004u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_READFILEERR 0x0A000007u
#define SAR_WRITEFILEERR 0x0A000008u
#define SAR_NAMELENERR 0x0A000009u
#define SAR_KEYUSAGEERR 0x0A00000Au
#define SAR_MODULUSLENERR 0x0A00000Bu
#define SAR_NOTINITIALIZEERR 0x0A00000Cu
#define SAR_OBJERR 0x0A00000Du
#define SAR_MEMORYERR 0x0A00000Eu
#define SAR_TIMEOUTERR 0x0A00000Fu
#define SAR_INDATALENERR 0x0A000010u
#define SAR_INDATAERR 0x0A000011u
#define SAR_GENRANDERR 0x0A000012u
#define SAR_HASHOBJERR 0x0A000013u
#define SAR_HASHERR 0x0A000014u
#define SAR_GENRSAKEYERR 0x0A000015u
#define SAR_RSAMODULUSLENERR 0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017u
#define SAR_RSAENCERR 0x0A000018u
#define SAR_RSADECERR 0x0A000019u
#define SAR_HASHNOTEQUALERR 0x0A00001Au
#define SAR_KEYNOTFOUNTERR 0x0A00001Bu
#define SAR_CERTNOTFOUNTERR 0x0A00001Cu
#define SAR_NOTEXPORTERR 0x0A00001Du
#define SAR_DECRYPTPADERR 0x0A00001Eu
#define SAR_MACLENERR 0x0A00001Fu
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_KEYINFOTYPEERR 0x0A000021u
#define SAR_NOT_EVENTERR 0x0A000022u
#define SAR_DEVICE_REMOVED 0x0A000023u
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_PIN_INVALID 0x0A000026u
#define SAR_PIN_LEN_RANGE 0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029u
#define SAR_USER_TYPE_INVALID 0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID 0x0A00002Bu
#define SAR_APPLICATION_EXISTS 0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST 0x0A00002Fu
#define SAR_NO_ROOM 0x0A000030u
#define SAR_FILE_NOT_EXIST 0x0A000031u
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u

/* Structures (6.4), packed to 1 octet. */
#ifdef __cplusplus
#define QUILMARK_SKF_ASSERT_SIZE(type, size) \
    static_assert(sizeof(type) == (size), #type " is not laid out as GM/T 0016 packs it");
#else
#define QUILMARK_SKF_ASSERT_SIZE(type, size) \
    _Static_assert(sizeof(type) == (size), #type " is not laid out as GM/T 0016 packs it");
#endif

#pragma pack(push, 1)

typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;
QUILMARK_SKF_ASSERT_SIZE(VERSION, 2)

typedef struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;
QUILMARK_SKF_ASSERT_SIZE(DEVINFO, 294)

typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;
QUILMARK_SKF_ASSERT_SIZE(RSAPUBLICKEYBLOB, 268)

typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;
QUILMARK_SKF_ASSERT_SIZE(RSAPRIVATEKEYBLOB, 1164)

/* Coordinates and the private key are big-endian, right-aligned in their 64-octet fields. */
typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;
QUILMARK_SKF_ASSERT_SIZE(ECCPUBLICKEYBLOB, 132)

typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;
QUILMARK_SKF_ASSERT_SIZE(ECCPRIVATEKEYBLOB, 68)

/* SM2 ciphertext: C1 as X and Y, C3 as HASH, C2 as Cipher of CipherLen octets (the array is
   the first octet of a longer allocation). */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;
QUILMARK_SKF_ASSERT_SIZE(ECCCIPHERBLOB, 165)

/* r and s, big-endian, right-aligned in their 64-octet fields. */
typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;
QUILMARK_SKF_ASSERT_SIZE(ECCSIGNATUREBLOB, 128)

typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;
QUILMARK_SKF_ASSERT_SIZE(ENVELOPEDKEYBLOB, 373)

typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType; /* 0 none, 1 PKCS#5 */
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;
QUILMARK_SKF_ASSERT_SIZE(BLOCKCIPHERPARAM, 44)

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;
QUILMARK_SKF_ASSERT_SIZE(FILEATTRIBUTE, 44)

#pragma pack(pop)
#undef QUILMARK_SKF_ASSERT_SIZE

/*
 * Functions. For each, a prototype and a pointer type named PFN_<function> for callers that
 * resolve providers at run time. Lists (devices, applications, containers, files) are
 * multi-strings: each name followed by a zero octet, the list ended by one more zero octet;
 * a null buffer asks for the size.
 */
#define QUILMARK_SKF_DECLARE(name, params) \
    ULONG DEVAPI name params;              \
    typedef ULONG(DEVAPI* PFN_##name) params;

/* Device management (7.1). */
QUILMARK_SKF_DECLARE(SKF_WaitForDevEvent, (LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent))
QUILMARK_SKF_DECLARE(SKF_CancelWaitForDevEvent, (void))
QUILMARK_SKF_DECLARE(SKF_EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG* pulSize))
QUILMARK_SKF_DECLARE(SKF_ConnectDev, (LPSTR szName, DEVHANDLE* phDev))
QUILMARK_SKF_DECLARE(SKF_DisConnectDev, (DEVHANDLE hDev))
/* A spelling some providers export instead of SKF_DisConnectDev, with the same prototype. */
QUILMARK_SKF_DECLARE(SKF_DisconnectDev, (DEVHANDLE hDev))
QUILMARK_SKF_DECLARE(SKF_GetDevState, (LPSTR szDevName, ULONG* pulDevState))
QUILMARK_SKF_DECLARE(SKF_SetLabel, (DEVHANDLE hDev, LPSTR szLabel))
QUILMARK_SKF_DECLARE(SKF_GetDevInfo, (DEVHANDLE hDev, DEVINFO* pDevInfo))
QUILMARK_SKF_DECLARE(SKF_LockDev, (DEVHANDLE hDev, ULONG ulTimeOut))
QUILMARK_SKF_DECLARE(SKF_UnlockDev, (DEVHANDLE hDev))
QUILMARK_SKF_DECLARE(SKF_Transmit, (DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen,
                                    BYTE* pbData, ULONG* pulDataLen))

/* Access control (7.2). */
QUILMARK_SKF_DECLARE(SKF_ChangeDevAuthKey, (DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen))
QUILMARK_SKF_DECLARE(SKF_DevAuth, (DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen))
QUILMARK_SKF_DECLARE(SKF_ChangePIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                     LPSTR szNewPin, ULONG* pulRetryCount))
QUILMARK_SKF_DECLARE(SKF_GetPINInfo,
                     (HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                      ULONG* pulRemainRetryCount, BOOL* pbDefaultPin))
QUILMARK_SKF_DECLARE(SKF_VerifyPIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                     ULONG* pulRetryCount))
QUILMARK_SKF_DECLARE(SKF_UnblockPIN, (HAPPLICATION hApplication, LPSTR szAdminPIN,
                                      LPSTR szNewUserPIN, ULONG* pulRetryCount))
QUILMARK_SKF_DECLARE(SKF_ClearSecureState, (HAPPLICATION hApplication))

/* Application management (7.3). */
QUILMARK_SKF_DECLARE(SKF_CreateApplication,
                     (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                      LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                      HAPPLICATION* phApplication))
QUILMARK_SKF_DECLARE(SKF_EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize))
QUILMARK_SKF_DECLARE(SKF_DeleteApplication, (DEVHANDLE hDev, LPSTR szAppName))
QUILMARK_SKF_DECLARE(SKF_OpenApplication,
                     (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication))
QUILMARK_SKF_DECLARE(SKF_CloseApplication, (HAPPLICATION hApplication))

/* File management (7.4). */
QUILMARK_SKF_DECLARE(SKF_CreateFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                      ULONG ulReadRights, ULONG ulWriteRights))
QUILMARK_SKF_DECLARE(SKF_DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName))
QUILMARK_SKF_DECLARE(SKF_EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize))
QUILMARK_SKF_DECLARE(SKF_GetFileInfo,
                     (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo))
QUILMARK_SKF_DECLARE(SKF_ReadFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                    ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen))
QUILMARK_SKF_DECLARE(SKF_WriteFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                     BYTE* pbData, ULONG ulSize))

/* Container management (7.5). */
QUILMARK_SKF_DECLARE(SKF_CreateContainer,
                     (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer))
QUILMARK_SKF_DECLARE(SKF_DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName))
QUILMARK_SKF_DECLARE(SKF_EnumContainer,
                     (HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize))
QUILMARK_SKF_DECLARE(SKF_OpenContainer,
                     (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer))
QUILMARK_SKF_DECLARE(SKF_CloseContainer, (HCONTAINER hContainer))
QUILMARK_SKF_DECLARE(SKF_GetContainerType, (HCONTAINER hContainer, ULONG* pulContainerType))
QUILMARK_SKF_DECLARE(SKF_ImportCertificate,
                     (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen))
QUILMARK_SKF_DECLARE(SKF_ExportCertificate,
                     (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen))

/* Cryptographic services (7.6). */
QUILMARK_SKF_DECLARE(SKF_GenRandom, (DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen))
QUILMARK_SKF_DECLARE(SKF_GenExtRSAKey, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob))
QUILMARK_SKF_DECLARE(SKF_GenRSAKeyPair,
                     (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob))
QUILMARK_SKF_DECLARE(SKF_ImportRSAKeyPair,
                     (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen))
QUILMARK_SKF_DECLARE(SKF_RSASignData, (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                       BYTE* pbSignature, ULONG* pulSignLen))
QUILMARK_SKF_DECLARE(SKF_RSAVerify, (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                                     ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen))
QUILMARK_SKF_DECLARE(SKF_RSAExportSessionKey,
                     (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                      ULONG* pulDataLen, HANDLE* phSessionKey))
QUILMARK_SKF_DECLARE(SKF_ExtRSAPubKeyOperation,
                     (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                      ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen))
QUILMARK_SKF_DECLARE(SKF_ExtRSAPriKeyOperation,
                     (DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                      ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen))
QUILMARK_SKF_DECLARE(SKF_GenECCKeyPair,
                     (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob))
QUILMARK_SKF_DECLARE(SKF_ImportECCKeyPair,
                     (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob))
/* pbDigest is the 32-octet e = SM3(Z || M); the token signs it as given. */
QUILMARK_SKF_DECLARE(SKF_ECCSignData, (HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                                       PECCSIGNATUREBLOB pSignature))
QUILMARK_SKF_DECLARE(SKF_ECCVerify, (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                     ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))
QUILMARK_SKF_DECLARE(SKF_ECCExportSessionKey,
                     (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                      PECCCIPHERBLOB pData, HANDLE* phSessionKey))
QUILMARK_SKF_DECLARE(SKF_ExtECCEncrypt,
                     (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                      ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText))
QUILMARK_SKF_DECLARE(SKF_ExtECCDecrypt,
                     (DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,
                      BYTE* pbPlainText, ULONG* pulPlainTextLen))
QUILMARK_SKF_DECLARE(SKF_ExtECCSign, (DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                      BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))
QUILMARK_SKF_DECLARE(SKF_ExtECCVerify,
                     (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                      ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))
QUILMARK_SKF_DECLARE(SKF_GenerateAgreementDataWithECC,
                     (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                      BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle))
QUILMARK_SKF_DECLARE(SKF_GenerateAgreementDataAndKeyWithECC,
                     (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                      ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                      ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                      BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle))
QUILMARK_SKF_DECLARE(SKF_GenerateKeyWithECC,
                     (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                      ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                      HANDLE* phKeyHandle))
/* Writes an ECCPUBLICKEYBLOB (SM2 containers) or RSAPUBLICKEYBLOB into pbBlob. */
QUILMARK_SKF_DECLARE(SKF_ExportPublicKey,
                     (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen))
QUILMARK_SKF_DECLARE(SKF_ImportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId,
                                            BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey))
QUILMARK_SKF_DECLARE(SKF_SetSymmKey, (DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey))
QUILMARK_SKF_DECLARE(SKF_EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))
QUILMARK_SKF_DECLARE(SKF_Encrypt, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                   BYTE* pbEncryptedData, ULONG* pulEncryptedLen))
QUILMARK_SKF_DECLARE(SKF_EncryptUpdate, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                         BYTE* pbEncryptedData, ULONG* pulEncryptedLen))
QUILMARK_SKF_DECLARE(SKF_EncryptFinal,
                     (HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen))
QUILMARK_SKF_DECLARE(SKF_DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))
QUILMARK_SKF_DECLARE(SKF_Decrypt, (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                   BYTE* pbData, ULONG* pulDataLen))
QUILMARK_SKF_DECLARE(SKF_DecryptUpdate, (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                         BYTE* pbData, ULONG* pulDataLen))
QUILMARK_SKF_DECLARE(SKF_DecryptFinal,
                     (HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen))
/* With pPubKey non-null (SM3 only) the hash starts with Z = SM3(ENTL || ID || a || b || xG ||
   yG || xA || yA) of GM/T 0009, so the result is SM3(Z || M). */
QUILMARK_SKF_DECLARE(SKF_DigestInit, (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                      unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash))
QUILMARK_SKF_DECLARE(SKF_Digest, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                                  ULONG* pulHashLen))
QUILMARK_SKF_DECLARE(SKF_DigestUpdate, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen))
QUILMARK_SKF_DECLARE(SKF_DigestFinal, (HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen))
QUILMARK_SKF_DECLARE(SKF_MacInit, (HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac))
QUILMARK_SKF_DECLARE(SKF_Mac, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData,
                               ULONG* pulMacLen))
QUILMARK_SKF_DECLARE(SKF_MacUpdate, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen))
QUILMARK_SKF_DECLARE(SKF_MacFinal, (HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen))
QUILMARK_SKF_DECLARE(SKF_CloseHandle, (HANDLE hHandle))

/*
 * Extensions that providers commonly export beside the standard's functions. GM/T 0016-2012
 * does not define them; these prototypes are this project's choice. The service resolves them
 * only as optional names and never calls them.
 */
/* A fresh SM2 key pair returned to the caller. */
QUILMARK_SKF_DECLARE(SKF_GenExtECCKey,
                     (DEVHANDLE hDev, PECCPRIVATEKEYBLOB pPriBlob, PECCPUBLICKEYBLOB pPubBlob))
/* PKCS #1 v1.5 decryption with the container's encryption key. */
QUILMARK_SKF_DECLARE(SKF_RSADecrypt, (HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                      ULONG* pulOutLen))
/* SM2 decryption with the container's encryption key. */
QUILMARK_SKF_DECLARE(SKF_ECCDecrypt, (HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                      BYTE* pbPlainText, ULONG* pulPlainTextLen))

#undef QUILMARK_SKF_DECLARE

#ifdef __cplusplus
}
#endif

#endif /* QUILMARK_SERVICE_USBKEY_SKF_API_H */
