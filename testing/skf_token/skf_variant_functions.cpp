// The exports that distinguish the token's build variants, for the provider loader's cases:
//   QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING  exports SKF_DisconnectDev instead of SKF_DisConnectDev
//   QUILMARK_SKF_TOKEN_NO_CLOSEHANDLE        leaves out SKF_CloseHandle (a required name)
//   QUILMARK_SKF_TOKEN_NO_ECCDECRYPT         leaves out SKF_ECCDecrypt (an optional name)

#include "testing/skf_token/skf_functions.h"

using namespace quilmark::skftoken;

extern "C" {

#ifdef QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING
ULONG DEVAPI SKF_DisconnectDev(DEVHANDLE hDev) {
    return DisconnectDevice(hDev);
}
#else
ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
    return DisconnectDevice(hDev);
}
#endif

#ifndef QUILMARK_SKF_TOKEN_NO_CLOSEHANDLE
ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
    return CloseObjectHandle(hHandle);
}
#endif

#ifndef QUILMARK_SKF_TOKEN_NO_ECCDECRYPT
ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                            ULONG* pulPlainTextLen) {
    return DecryptWithContainer(hContainer, pCipherText, pbPlainText, pulPlainTextLen);
}
#endif

}  // extern "C"
