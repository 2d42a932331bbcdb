#pragma once
// The work behind the three exported functions that the build variants of the token export
// under another name or leave out (skf_variant_functions.cpp); skf_functions.cpp holds the
// rest of the interface and defines these.

#include "service/usbkey/skf_api.h"

namespace quilmark::skftoken {

ULONG DisconnectDevice(DEVHANDLE device);
ULONG CloseObjectHandle(HANDLE handle);
ULONG DecryptWithContainer(HCONTAINER container, PECCCIPHERBLOB cipher, BYTE* plain,
                           ULONG* plainLen);

}  // namespace quilmark::skftoken
