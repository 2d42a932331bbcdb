// The control's identity (interfaces, aggregation, reference counts), its two methods, their
// scripting access, its safety options and its drawing.
#include "control/orvex_dravik_pcom.h"

#include <new>
#include <string_view>

#include "control/identifiers.h"
#include "control/module.h"
#include "control/resources.h"
#include "service/platform/com/drawing_surface.h"
#include "service/platform/port_mapping.h"

namespace quilmark::control {

namespace {

struct InterfaceEntry {
    const IID* iid;
    IUnknown* (*get)(COrvexDravikPCom*);
};

template <typename Interface>
IUnknown* As(COrvexDravikPCom* self) {
    return static_cast<Interface*>(self);
}

// Every interface the control answers for, besides IUnknown.
constexpr InterfaceEntry kInterfaces[] = {
    {&kIidOrvexDravikPCom, As<IOrvexDravikPCom>},
    {&IID_IDispatch, As<IOrvexDravikPCom>},
    {&IID_IPersist, As<IPersistStreamInit>},
    {&IID_IPersistStreamInit, As<IPersistStreamInit>},
    {&IID_IOleControl, As<IOleControl>},
    {&IID_IOleObject, As<IOleObject>},
    {&IID_IOleInPlaceActiveObject, As<IOleInPlaceActiveObject>},
    {&IID_IViewObject, As<IViewObjectEx>},
    {&IID_IViewObject2, As<IViewObjectEx>},
    {&IID_IViewObjectEx, As<IViewObjectEx>},
    {&IID_IOleWindow, As<IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceObject, As<IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceObjectWindowless, As<IOleInPlaceObjectWindowless>},
    {&IID_ISupportErrorInfo, As<ISupportErrorInfo>},
    {&IID_IPersistStorage, As<IPersistStorage>},
    {&IID_ISpecifyPropertyPages, As<ISpecifyPropertyPages>},
    {&IID_IQuickActivate, As<IQuickActivate>},
    {&IID_IObjectSafety, As<IObjectSafety>},
    {&IID_IDataObject, As<IDataObject>},
    {&IID_IProvideClassInfo, As<IProvideClassInfo2>},
    {&IID_IProvideClassInfo2, As<IProvideClassInfo2>},
};

struct MethodName {
    std::u16string_view name;
    DISPID id;
};

constexpr MethodName kMethods[] = {
    {u"GetVersion", kDispidGetVersion},
    {u"GetPort", kDispidGetPort},
};

constexpr uint32_t kSupportedSafety =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Script names match without regard to case, as type information matches them.
bool SameName(std::u16string_view a, const OLECHAR* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == 0 || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return b[i] == 0;
}

}  // namespace

// ---- Creation and identity ----

COrvexDravikPCom::COrvexDravikPCom(IUnknown* outer) : controlling_(outer ? outer : &inner_) {
    COrvexDravikPComPortModule::Instance().ObjectCreated();
}

COrvexDravikPCom::~COrvexDravikPCom() {
    SetClientSite(nullptr);
    SetAdvise(0, 0, nullptr);
    for (const Advice& advice : advices_) reinterpret_cast<IUnknown*>(advice.sink)->Release();
    COrvexDravikPComPortModule::Instance().ObjectDestroyed();
}

HRESULT COrvexDravikPCom::Create(IUnknown* outer, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregated object must hand its inner unknown to the outer one, and nothing else.
    if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) COrvexDravikPCom(outer);
    if (!control) return E_OUTOFMEMORY;
    control->inner_.AddRef();
    HRESULT hr = control->inner_.QueryInterface(iid, object);
    control->inner_.Release();  // destroys the control when the query failed
    return hr;
}

IUnknown* COrvexDravikPCom::FindInterface(const IID& iid) {
    for (const InterfaceEntry& entry : kInterfaces) {
        if (*entry.iid == iid) return entry.get(this);
    }
    return nullptr;
}

HRESULT COrvexDravikPCom::InnerUnknown::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    IUnknown* found = iid == IID_IUnknown ? this : owner_->FindInterface(iid);
    *object = found;
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    return S_OK;
}

uint32_t COrvexDravikPCom::InnerUnknown::AddRef() {
    return ++owner_->refs_;
}

uint32_t COrvexDravikPCom::InnerUnknown::Release() {
    uint32_t left = --owner_->refs_;
    if (left == 0) delete owner_;
    return left;
}

HRESULT COrvexDravikPCom::QueryInterface(const IID& iid, void** object) {
    return controlling_->QueryInterface(iid, object);
}

uint32_t COrvexDravikPCom::AddRef() {
    return controlling_->AddRef();
}

uint32_t COrvexDravikPCom::Release() {
    return controlling_->Release();
}

// ---- The two methods ----

HRESULT COrvexDravikPCom::GetVersion(BSTR* version) {
    if (!version) return E_POINTER;
    const char16_t* text = LoadStringResource(kVersionResource);
    *version = text ? SysAllocString(text) : nullptr;
    return S_OK;
}

HRESULT COrvexDravikPCom::GetPort(uint32_t* port) {
    if (!port) return E_POINTER;
    // The block is opened afresh each time, so a restarted service's new port shows at once.
    std::optional<int32_t> published = platform::ReadPublishedPort();
    *port = static_cast<uint32_t>(published.value_or(-1));
    return S_OK;
}

// ---- IDispatch ----

// No type information is offered: names are resolved by GetIDsOfNames below.
HRESULT COrvexDravikPCom::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT COrvexDravikPCom::GetTypeInfo(uint32_t, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT COrvexDravikPCom::GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID,
                                        DISPID* ids) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    ids[0] = DISPID_UNKNOWN;
    if (names[0]) {
        for (const MethodName& method : kMethods) {
            if (SameName(method.name, names[0])) ids[0] = method.id;
        }
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // The methods have no parameters a script may name.
    for (uint32_t i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT COrvexDravikPCom::Invoke(DISPID id, const IID& iid, LCID, uint16_t flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                 uint32_t* argumentError) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (id != kDispidGetVersion && id != kDispidGetPort) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (!params) return E_INVALIDARG;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != 0) {
        if (argumentError) *argumentError = 0;
        return DISP_E_BADPARAMCOUNT;
    }
    VARIANT value;
    VariantInit(&value);
    if (id == kDispidGetVersion) {
        value.vt = VT_BSTR;
        GetVersion(&value.bstrVal);
    } else {
        value.vt = VT_UI4;
        GetPort(&value.ulVal);
    }
    if (result) {
        *result = value;
    } else {
        VariantClear(&value);
    }
    return S_OK;
}

// ---- IObjectSafety ----

// Safe for scripting and for untrusted data on every interface the object answers for; the
// enabled options are one set for all of them.
HRESULT COrvexDravikPCom::GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported,
                                                    uint32_t* enabled) {
    if (!supported || !enabled) return E_POINTER;
    IUnknown* unknown = nullptr;
    HRESULT hr = controlling_->QueryInterface(iid, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) {
        *supported = 0;
        *enabled = 0;
        return E_NOINTERFACE;
    }
    unknown->Release();
    *supported = kSupportedSafety;
    *enabled = safetyOptions_;
    return S_OK;
}

HRESULT COrvexDravikPCom::SetInterfaceSafetyOptions(const IID& iid, uint32_t mask,
                                                    uint32_t enabled) {
    if (mask & ~kSupportedSafety) return E_FAIL;
    IUnknown* unknown = nullptr;
    HRESULT hr = controlling_->QueryInterface(iid, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) return E_NOINTERFACE;
    unknown->Release();
    safetyOptions_ = (safetyOptions_ & ~mask) | (enabled & mask);
    return S_OK;
}

// ---- Drawing ----

// A rectangle around the bounds and the control's text centred on them, clipped to them.
HRESULT COrvexDravikPCom::Draw(uint32_t aspect, int32_t, void*, DVTARGETDEVICE*, HDC, HDC drawDc,
                               const RECTL* bounds, const RECTL*, BOOL (*)(uintptr_t), uintptr_t) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!drawDc) return E_INVALIDARG;
    const RECT* area = bounds ? bounds : (inPlaceActive_ ? &position_ : nullptr);
    if (!area) return E_INVALIDARG;
    drawDc->PushClip(*area);
    drawDc->Rectangle(*area);
    int32_t x = static_cast<int32_t>((int64_t{area->left} + area->right) / 2);
    int32_t y = static_cast<int32_t>((int64_t{area->top} + area->bottom) / 2);
    drawDc->TextOut(x, y, TA_CENTER | TA_BASELINE, kDrawnText);
    drawDc->PopClip();
    return S_OK;
}

}  // namespace quilmark::control
