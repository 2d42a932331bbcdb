#pragma once
// The fixed identity of the port-query control: pages and the registry depend on every value.

#include <cstdint>

#include "service/platform/com/com.h"

namespace quilmark::control {

using platform::com::GuidFromText;

inline constexpr CLSID kClsid = GuidFromText("{ECE4542B-EC82-47EB-BFD0-5899A0180FEC}");
inline constexpr IID kIidOrvexDravikPCom = GuidFromText("{C81A7824-D1D6-4F09-9FF9-25623BFEAB5F}");
inline constexpr GUID kLibid = GuidFromText("{51715687-B0B9-462B-8B22-438A8E4F2712}");
inline constexpr GUID kAppid = GuidFromText("{3314E157-DC24-4197-9B71-99701216C2AC}");

inline constexpr const char* kClassDescription = "OrvexDravikPCom Class";
inline constexpr const char* kProgId = "OrvexDravikPComPort.OrvexDravikPCom.1";
inline constexpr const char* kVersionIndependentProgId = "OrvexDravikPComPort.OrvexDravikPCom";
inline constexpr const char* kModuleName = "OrvexDravikPComPort";
inline constexpr const char* kInterfaceName = "IOrvexDravikPCom";
inline constexpr const char* kThreadingModel = "Apartment";
inline constexpr const char* kTypeLibVersion = "1.0";
inline constexpr uint16_t kTypeLibMajor = 1;
inline constexpr uint16_t kTypeLibMinor = 0;
// The type library's help text; the last two words mean "type library".
inline constexpr const char* kTypeLibHelpText = "OrvexDravikPComPort 1.0 \u7c7b\u578b\u5e93";

// OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST.
inline constexpr uint32_t kMiscStatus = 131473;

inline constexpr uint32_t kProjectNameResource = 100;
inline constexpr uint32_t kVersionResource = 101;
inline constexpr uint32_t kToolboxBitmapResource = 102;

inline constexpr DISPID kDispidGetVersion = 1;
inline constexpr DISPID kDispidGetPort = 2;

// What the control draws inside its bounds.
inline constexpr const char16_t* kDrawnText = u"ATL 8.0 : OrvexDravikPCom";

}  // namespace quilmark::control
