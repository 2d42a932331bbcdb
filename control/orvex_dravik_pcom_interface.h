#pragma once
// The control's scripting interface as hosts see it: dual, after IUnknown's three and
// IDispatch's four methods. Slot 8 GetVersion (DISPID 1), slot 9 GetPort (DISPID 2); both
// answer S_OK for any valid out-pointer.

#include <cstdint>

#include "service/platform/com/com.h"

struct IOrvexDravikPCom : IDispatch {
    // The control's version text in a new BSTR (null when the text is missing).
    virtual HRESULT GetVersion(BSTR* version) = 0;
    // The port the local service publishes, or 4294967295 (-1) when no service runs.
    virtual HRESULT GetPort(uint32_t* port) = 0;
};
