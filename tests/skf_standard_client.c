/*
 * A client of an SKF provider written only from GM/T 0016-2012, as any program built on the
 * standard's header is: it declares the structures it uses itself, packed to 1 octet, and
 * shares no code with the service or the token. It loads the provider, lists the devices,
 * opens the first one, reads its DEVINFO, authenticates to it with the device key (SM4
 * through the provider's own SKF_SetSymmKey and SKF_Encrypt, with the algorithm the DEVINFO
 * names), logs in to an application and signs with a container's signature key.
 *
 *   skf_standard_client PROVIDER APPLICATION CONTAINER PIN MESSAGE SIGNATURE.der
 *
 * Writes the SM2 signature of MESSAGE (the signer digest with the default identity, computed
 * by the provider) as DER SEQUENCE { INTEGER r, INTEGER s } to SIGNATURE.der and prints the
 * device's label and authentication algorithm. Exit status 0 on success; otherwise it names
 * the step that failed and the provider's code.
 */

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef void* HANDLE;

#pragma pack(push, 1)
typedef struct {
    BYTE major;
    BYTE minor;
} VERSION;

typedef struct {
    VERSION Version;
    char Manufacturer[64];
    char Issuer[64];
    char Label[32];
    char SerialNumber[32];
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
} DEVINFO;

typedef struct {
    ULONG BitLen;
    BYTE XCoordinate[64];
    BYTE YCoordinate[64];
} ECCPUBLICKEYBLOB;

typedef struct {
    BYTE r[64];
    BYTE s[64];
} ECCSIGNATUREBLOB;

typedef struct {
    BYTE IV[32];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM;
#pragma pack(pop)

_Static_assert(sizeof(DEVINFO) == 294, "DEVINFO");
_Static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
_Static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");

#define USER_TYPE 1
#define SGD_SM3 1

typedef ULONG (*EnumDevFn)(BOOL, char*, ULONG*);
typedef ULONG (*ConnectDevFn)(char*, HANDLE*);
typedef ULONG (*HandleFn)(HANDLE);
typedef ULONG (*GetDevInfoFn)(HANDLE, DEVINFO*);
typedef ULONG (*GenRandomFn)(HANDLE, BYTE*, ULONG);
typedef ULONG (*SetSymmKeyFn)(HANDLE, BYTE*, ULONG, HANDLE*);
typedef ULONG (*EncryptInitFn)(HANDLE, BLOCKCIPHERPARAM);
typedef ULONG (*EncryptFn)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*DevAuthFn)(HANDLE, BYTE*, ULONG);
typedef ULONG (*OpenByNameFn)(HANDLE, char*, HANDLE*);
typedef ULONG (*VerifyPinFn)(HANDLE, ULONG, char*, ULONG*);
typedef ULONG (*ExportPublicKeyFn)(HANDLE, BOOL, BYTE*, ULONG*);
typedef ULONG (*DigestInitFn)(HANDLE, ULONG, ECCPUBLICKEYBLOB*, unsigned char*, ULONG, HANDLE*);
typedef ULONG (*DigestFn)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*EccSignFn)(HANDLE, BYTE*, ULONG, ECCSIGNATUREBLOB*);

static void* provider;

static void* Symbol(const char* name) {
    void* symbol = dlsym(provider, name);
    if (symbol == NULL) {
        fprintf(stderr, "the provider lacks %s\n", name);
        exit(3);
    }
    return symbol;
}

static void Check(ULONG result, const char* step) {
    if (result != 0) {
        fprintf(stderr, "%s failed: 0x%08X\n", step, (unsigned)result);
        exit(1);
    }
}

/* One DER INTEGER of a 32-octet big-endian value, minimal. */
static size_t PutInteger(BYTE* out, const BYTE* value) {
    size_t first = 0, n = 0;
    while (first < 31 && value[first] == 0) ++first;
    size_t length = 32 - first + (value[first] >= 0x80 ? 1 : 0);
    out[n++] = 0x02;
    out[n++] = (BYTE)length;
    if (value[first] >= 0x80) out[n++] = 0;
    memcpy(out + n, value + first, 32 - first);
    return n + 32 - first;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s PROVIDER APPLICATION CONTAINER PIN MESSAGE SIGNATURE.der\n",
                argv[0]);
        return 2;
    }
    provider = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (provider == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }

    char names[260];
    ULONG size = sizeof names;
    Check(((EnumDevFn)Symbol("SKF_EnumDev"))(1, names, &size), "SKF_EnumDev");
    if (size < 2 || names[0] == '\0') {
        fprintf(stderr, "no device present\n");
        return 1;
    }
    HANDLE dev = NULL;
    Check(((ConnectDevFn)Symbol("SKF_ConnectDev"))(names, &dev), "SKF_ConnectDev");

    /* The provider must fill the 294 octets and nothing beyond. */
    BYTE guarded[294 + 8];
    memset(guarded, 0x5A, sizeof guarded);
    Check(((GetDevInfoFn)Symbol("SKF_GetDevInfo"))(dev, (DEVINFO*)guarded), "SKF_GetDevInfo");
    for (size_t i = 294; i < sizeof guarded; ++i) {
        if (guarded[i] != 0x5A) {
            fprintf(stderr, "SKF_GetDevInfo wrote past the structure\n");
            return 1;
        }
    }
    DEVINFO info;
    memcpy(&info, guarded, sizeof info);
    printf("label=%.32s DevAuthAlgId=0x%X\n", info.Label, (unsigned)info.DevAuthAlgId);

    /* Device authentication: the challenge, padded with zeros to 16 octets, encrypted with
       the device key under the algorithm the device names. */
    BYTE challenge[16] = {0};
    Check(((GenRandomFn)Symbol("SKF_GenRandom"))(dev, challenge, 8), "SKF_GenRandom");
    BYTE authKey[16];
    memcpy(authKey, "1234567812345678", 16);
    HANDLE key = NULL;
    Check(((SetSymmKeyFn)Symbol("SKF_SetSymmKey"))(dev, authKey, info.DevAuthAlgId, &key),
          "SKF_SetSymmKey");
    BLOCKCIPHERPARAM param;
    memset(&param, 0, sizeof param);
    Check(((EncryptInitFn)Symbol("SKF_EncryptInit"))(key, param), "SKF_EncryptInit");
    BYTE answer[32];
    ULONG answerLength = sizeof answer;
    Check(((EncryptFn)Symbol("SKF_Encrypt"))(key, challenge, 16, answer, &answerLength),
          "SKF_Encrypt");
    ((HandleFn)Symbol("SKF_CloseHandle"))(key);
    Check(((DevAuthFn)Symbol("SKF_DevAuth"))(dev, answer, answerLength), "SKF_DevAuth");

    HANDLE app = NULL, container = NULL;
    Check(((OpenByNameFn)Symbol("SKF_OpenApplication"))(dev, argv[2], &app), "SKF_OpenApplication");
    ULONG retries = 0;
    Check(((VerifyPinFn)Symbol("SKF_VerifyPIN"))(app, USER_TYPE, argv[4], &retries),
          "SKF_VerifyPIN");
    Check(((OpenByNameFn)Symbol("SKF_OpenContainer"))(app, argv[3], &container),
          "SKF_OpenContainer");

    ECCPUBLICKEYBLOB publicKey;
    ULONG blobLength = sizeof publicKey;
    Check(((ExportPublicKeyFn)Symbol("SKF_ExportPublicKey"))(container, 1, (BYTE*)&publicKey,
                                                             &blobLength),
          "SKF_ExportPublicKey");
    HANDLE hash = NULL;
    unsigned char id[] = "1234567812345678";
    Check(((DigestInitFn)Symbol("SKF_DigestInit"))(dev, SGD_SM3, &publicKey, id, 16, &hash),
          "SKF_DigestInit");
    BYTE digest[32];
    ULONG digestLength = sizeof digest;
    Check(((DigestFn)Symbol("SKF_Digest"))(hash, (BYTE*)argv[5], (ULONG)strlen(argv[5]), digest,
                                           &digestLength),
          "SKF_Digest");
    ((HandleFn)Symbol("SKF_CloseHandle"))(hash);
    ECCSIGNATUREBLOB signature;
    Check(((EccSignFn)Symbol("SKF_ECCSignData"))(container, digest, digestLength, &signature),
          "SKF_ECCSignData");
    ((HandleFn)Symbol("SKF_CloseContainer"))(container);
    ((HandleFn)Symbol("SKF_CloseApplication"))(app);
    ((HandleFn)Symbol("SKF_DisConnectDev"))(dev);

    BYTE der[2 + 2 * 35];
    size_t length = PutInteger(der + 2, signature.r + 32);
    length += PutInteger(der + 2 + length, signature.s + 32);
    der[0] = 0x30;
    der[1] = (BYTE)length;
    FILE* out = fopen(argv[6], "wb");
    if (out == NULL || fwrite(der, 1, length + 2, out) != length + 2 || fclose(out) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[6]);
        return 1;
    }
    return 0;
}
