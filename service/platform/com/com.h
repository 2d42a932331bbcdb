#pragma once
// COM declarations for in-process servers: GUIDs, the interfaces an ActiveX control offers and
// the records they pass, in the COM binary layout (an interface pointer points to a pointer to
// a table of functions in declaration order, base interface first; every method returns
// through the one C calling convention of x86-64). Declared at global scope like the values
// of the OLE-automation layer they build on.
//
// Window, device-context and menu handles are opaque here. A device context is a
// DrawingSurface (drawing_surface.h): what a control draws goes there.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "service/common/hex.h"
#include "service/platform/oleaut/oleaut.h"

struct DrawingSurface;

using BOOL = int32_t;
using HWND = struct OpaqueWindow*;
using HMENU = struct OpaqueMenu*;
using HACCEL = struct OpaqueAccelerators*;
using HPALETTE = struct OpaquePalette*;
using HDC = DrawingSurface*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using OLE_COLOR = uint32_t;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace quilmark::platform::com {

// A GUID from its registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional);
// usable in constant expressions. Throws (a compile error in a constant) on a malformed text.
constexpr GUID GuidFromText(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        throw "malformed GUID text";
    }
    auto hex = [&](size_t at, size_t digits) {
        uint32_t value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int d = HexDigitValue(text[at + i]);
            if (d < 0) throw "malformed GUID text";
            value = value * 16 + static_cast<uint32_t>(d);
        }
        return value;
    };
    GUID guid{};
    guid.Data1 = hex(0, 8);
    guid.Data2 = static_cast<uint16_t>(hex(9, 4));
    guid.Data3 = static_cast<uint16_t>(hex(14, 4));
    guid.Data4[0] = static_cast<uint8_t>(hex(19, 2));
    guid.Data4[1] = static_cast<uint8_t>(hex(21, 2));
    for (size_t i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<uint8_t>(hex(24 + 2 * i, 2));
    return guid;
}

// The registry form of `guid`: upper-case hexadecimal in braces.
inline std::string GuidText(const GUID& guid) {
    uint8_t octets[16] = {
        static_cast<uint8_t>(guid.Data1 >> 24), static_cast<uint8_t>(guid.Data1 >> 16),
        static_cast<uint8_t>(guid.Data1 >> 8),  static_cast<uint8_t>(guid.Data1),
        static_cast<uint8_t>(guid.Data2 >> 8),  static_cast<uint8_t>(guid.Data2),
        static_cast<uint8_t>(guid.Data3 >> 8),  static_cast<uint8_t>(guid.Data3)};
    std::memcpy(octets + 8, guid.Data4, 8);
    return quilmark::GuidText(octets);
}

}  // namespace quilmark::platform::com

// ---- Records ----

struct RECT {
    int32_t left, top, right, bottom;
};
using RECTL = RECT;
struct POINT {
    int32_t x, y;
};
struct SIZEL {
    int32_t cx, cy;
};
struct MSG {
    HWND hwnd;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t time;
    POINT pt;
};
struct ULARGE_INTEGER {
    uint64_t QuadPart;
};

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct CONTROLINFO {
    uint32_t cb;
    HACCEL hAccel;
    uint16_t cAccel;
    uint32_t dwFlags;
};

struct CAUUID {
    uint32_t cElems;
    GUID* pElems;
};

struct IOleClientSite;
struct IAdviseSink;
struct IAdviseSinkEx;
struct IPropertyNotifySink;
struct IStream;
struct IStorage;
struct IMoniker;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IEnumFORMATETC;
struct IOleInPlaceUIWindow;
struct IDropTarget;
struct ITypeInfo;
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IOleControlSite;
struct IServiceProvider;
struct IDataObject;
struct LOGPALETTE;
struct DVTARGETDEVICE;
struct DVEXTENTINFO;
struct STGMEDIUM;

struct FORMATETC {
    uint16_t cfFormat;
    DVTARGETDEVICE* ptd;
    uint32_t dwAspect;
    int32_t lindex;
    uint32_t tymed;
};

struct QACONTAINER {
    uint32_t cbSize;
    IOleClientSite* pClientSite;
    IAdviseSinkEx* pAdviseSink;
    IPropertyNotifySink* pPropertyNotifySink;
    IUnknown* pUnkEventSink;
    uint32_t dwAmbientFlags;
    OLE_COLOR colorFore;
    OLE_COLOR colorBack;
    IFont* pFont;
    IOleUndoManager* pUndoMgr;
    uint32_t dwAppearance;
    int32_t lcid;
    HPALETTE hpal;
    IBindHost* pBindHost;
    IOleControlSite* pOleControlSite;
    IServiceProvider* pServiceProvider;
};

struct QACONTROL {
    uint32_t cbSize;
    uint32_t dwMiscStatus;
    uint32_t dwViewStatus;
    uint32_t dwEventCookie;
    uint32_t dwPropNotifyCookie;
    uint32_t dwPointerActivationPolicy;
};

// ---- Constants ----

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define OLE_E_ADVISENOTSUPPORTED ((HRESULT)0x80040003u)
#define OLE_E_NOCONNECTION ((HRESULT)0x80040004u)
#define OLE_S_USEREG ((HRESULT)0x00040000u)
#define OLEOBJ_S_INVALIDVERB ((HRESULT)0x00040180u)
#define OLEOBJ_E_NOVERBS ((HRESULT)0x80040180u)
#define DV_E_FORMATETC ((HRESULT)0x80040064u)
#define DV_E_LINDEX ((HRESULT)0x80040068u)
#define DV_E_DVASPECT ((HRESULT)0x8004006Bu)
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200u)
#define SELFREG_E_CLASS ((HRESULT)0x80040201u)

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

inline constexpr uint32_t DVASPECT_CONTENT = 1;
inline constexpr uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
inline constexpr uint32_t VIEWSTATUS_OPAQUE = 1;
inline constexpr uint32_t VIEWSTATUS_SOLIDBKGND = 2;
inline constexpr uint32_t HITRESULT_OUTSIDE = 0;
inline constexpr uint32_t HITRESULT_HIT = 3;

inline constexpr int32_t OLEIVERB_PRIMARY = 0;
inline constexpr int32_t OLEIVERB_SHOW = -1;
inline constexpr int32_t OLEIVERB_OPEN = -2;
inline constexpr int32_t OLEIVERB_HIDE = -3;
inline constexpr int32_t OLEIVERB_UIACTIVATE = -4;
inline constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;

// Text alignment of DrawingSurface::TextOut.
inline constexpr uint32_t TA_CENTER = 6;
inline constexpr uint32_t TA_BASELINE = 24;

// ---- Interface identifiers ----

inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown =
    quilmark::platform::com::GuidFromText("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory =
    quilmark::platform::com::GuidFromText("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IDispatch =
    quilmark::platform::com::GuidFromText("00020400-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersist =
    quilmark::platform::com::GuidFromText("0000010C-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersistStreamInit =
    quilmark::platform::com::GuidFromText("7FD52380-4E07-101B-AE2D-08002B2EC713");
inline constexpr IID IID_IPersistStorage =
    quilmark::platform::com::GuidFromText("0000010A-0000-0000-C000-000000000046");
inline constexpr IID IID_IOleControl =
    quilmark::platform::com::GuidFromText("B196B288-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IOleObject =
    quilmark::platform::com::GuidFromText("00000112-0000-0000-C000-000000000046");
inline constexpr IID IID_IOleWindow =
    quilmark::platform::com::GuidFromText("00000114-0000-0000-C000-000000000046");
inline constexpr IID IID_IOleInPlaceObject =
    quilmark::platform::com::GuidFromText("00000113-0000-0000-C000-000000000046");
inline constexpr IID IID_IOleInPlaceObjectWindowless =
    quilmark::platform::com::GuidFromText("1C2056CC-5EF4-101B-8BC8-00AA003E3B29");
inline constexpr IID IID_IOleInPlaceActiveObject =
    quilmark::platform::com::GuidFromText("00000117-0000-0000-C000-000000000046");
inline constexpr IID IID_IViewObject =
    quilmark::platform::com::GuidFromText("0000010D-0000-0000-C000-000000000046");
inline constexpr IID IID_IViewObject2 =
    quilmark::platform::com::GuidFromText("00000127-0000-0000-C000-000000000046");
inline constexpr IID IID_IViewObjectEx =
    quilmark::platform::com::GuidFromText("3AF24292-0C96-11CE-A0CF-00AA00600AB8");
inline constexpr IID IID_ISupportErrorInfo =
    quilmark::platform::com::GuidFromText("DF0B3D60-548F-101B-8E65-08002B2BD119");
inline constexpr IID IID_ISpecifyPropertyPages =
    quilmark::platform::com::GuidFromText("B196B28B-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IQuickActivate =
    quilmark::platform::com::GuidFromText("CF51ED10-62FE-11CF-BF86-00A0C9034836");
inline constexpr IID IID_IObjectSafety =
    quilmark::platform::com::GuidFromText("CB5BDC81-93C1-11CF-8F20-00805F2CD064");
inline constexpr IID IID_IDataObject =
    quilmark::platform::com::GuidFromText("0000010E-0000-0000-C000-000000000046");
inline constexpr IID IID_IProvideClassInfo =
    quilmark::platform::com::GuidFromText("B196B283-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IProvideClassInfo2 =
    quilmark::platform::com::GuidFromText("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");
// The automation marshaler, the proxy of every dual interface.
inline constexpr CLSID CLSID_PSOAInterface =
    quilmark::platform::com::GuidFromText("00020424-0000-0000-C000-000000000046");

// ---- Interfaces (methods in their binary slot order) ----

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) = 0;
};

struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported,
                                              uint32_t* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) = 0;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT GetGUID(uint32_t kind, GUID* guid) = 0;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;
};

struct IPersistStorage : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* storage) = 0;
    virtual HRESULT Load(IStorage* storage) = 0;
    virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* storage) = 0;
    virtual HRESULT HandsOffStorage() = 0;
};

struct IOleControl : IUnknown {
    virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
    virtual HRESULT OnMnemonic(MSG* message) = 0;
    virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
    virtual HRESULT FreezeEvents(BOOL freeze) = 0;
};

struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT SetHostNames(const OLECHAR* application, const OLECHAR* object) = 0;
    virtual HRESULT Close(uint32_t saveOption) = 0;
    virtual HRESULT SetMoniker(uint32_t which, IMoniker* moniker) = 0;
    virtual HRESULT GetMoniker(uint32_t assign, uint32_t which, IMoniker** moniker) = 0;
    virtual HRESULT InitFromData(IDataObject* data, BOOL creation, uint32_t reserved) = 0;
    virtual HRESULT GetClipboardData(uint32_t reserved, IDataObject** data) = 0;
    virtual HRESULT DoVerb(int32_t verb, MSG* message, IOleClientSite* site, int32_t index,
                           HWND parent, const RECT* position) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
    virtual HRESULT GetUserType(uint32_t form, OLECHAR** userType) = 0;
    virtual HRESULT SetExtent(uint32_t aspect, SIZEL* size) = 0;
    virtual HRESULT GetExtent(uint32_t aspect, SIZEL* size) = 0;
    virtual HRESULT Advise(IAdviseSink* sink, uint32_t* connection) = 0;
    virtual HRESULT Unadvise(uint32_t connection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** advises) = 0;
    virtual HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) = 0;
    virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;
};

struct IOleWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* window) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
    virtual HRESULT OnWindowMessage(uint32_t message, WPARAM wParam, LPARAM lParam,
                                    LRESULT* result) = 0;
    virtual HRESULT GetDropTarget(IDropTarget** target) = 0;
};

struct IOleInPlaceActiveObject : IOleWindow {
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
    virtual HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window,
                                 BOOL frameWindow) = 0;
    virtual HRESULT EnableModeless(BOOL enable) = 0;
};

struct IViewObject : IUnknown {
    virtual HRESULT Draw(uint32_t aspect, int32_t index, void* aspectInfo,
                         DVTARGETDEVICE* targetDevice, HDC targetDc, HDC drawDc,
                         const RECTL* bounds, const RECTL* windowBounds,
                         BOOL (*shouldContinue)(uintptr_t), uintptr_t continueArgument) = 0;
    virtual HRESULT GetColorSet(uint32_t aspect, int32_t index, void* aspectInfo,
                                DVTARGETDEVICE* targetDevice, HDC targetDc,
                                LOGPALETTE** colorSet) = 0;
    virtual HRESULT Freeze(uint32_t aspect, int32_t index, void* aspectInfo, uint32_t* freeze) = 0;
    virtual HRESULT Unfreeze(uint32_t freeze) = 0;
    virtual HRESULT SetAdvise(uint32_t aspects, uint32_t flags, IAdviseSink* sink) = 0;
    virtual HRESULT GetAdvise(uint32_t* aspects, uint32_t* flags, IAdviseSink** sink) = 0;
};

struct IViewObject2 : IViewObject {
    virtual HRESULT GetExtent(uint32_t aspect, int32_t index, DVTARGETDEVICE* targetDevice,
                              SIZEL* size) = 0;
};

struct IViewObjectEx : IViewObject2 {
    virtual HRESULT GetRect(uint32_t aspect, RECTL* rect) = 0;
    virtual HRESULT GetViewStatus(uint32_t* status) = 0;
    virtual HRESULT QueryHitPoint(uint32_t aspect, const RECT* bounds, POINT location,
                                  int32_t closeHint, uint32_t* hitResult) = 0;
    virtual HRESULT QueryHitRect(uint32_t aspect, const RECT* bounds, const RECT* location,
                                 int32_t closeHint, uint32_t* hitResult) = 0;
    virtual HRESULT GetNaturalExtent(uint32_t aspect, int32_t index, DVTARGETDEVICE* targetDevice,
                                     HDC targetDc, DVEXTENTINFO* extentInfo, SIZEL* size) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct IQuickActivate : IUnknown {
    virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
    virtual HRESULT SetContentExtent(SIZEL* size) = 0;
    virtual HRESULT GetContentExtent(SIZEL* size) = 0;
};

struct IDataObject : IUnknown {
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(uint32_t direction, IEnumFORMATETC** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, uint32_t flags, IAdviseSink* sink,
                            uint32_t* connection) = 0;
    virtual HRESULT DUnadvise(uint32_t connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;
};

struct IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(uint32_t assign, uint32_t which, IMoniker** moniker) = 0;
    virtual HRESULT GetContainer(IUnknown** container) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL show) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;
};

// ---- In-process server entry points ----

extern "C" {
using DllCanUnloadNowFunction = HRESULT (*)();
using DllGetClassObjectFunction = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
using DllInstallFunction = HRESULT (*)(BOOL install, const OLECHAR* commandLine);
}
