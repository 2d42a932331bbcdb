// The standard behaviour of an ActiveX control towards its host, as every control without
// properties, events, persistent state, windows or property pages offers it. The control is
// windowless: it is drawn through IViewObject and never owns a window.
#include <algorithm>
#include <cstddef>

#include "control/identifiers.h"
#include "control/orvex_dravik_pcom.h"

namespace quilmark::control {

namespace {

constexpr uint32_t kViewStatus = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;

// Interfaces the layer declares only by name: every interface starts with IUnknown's slots.
template <typename Interface>
IUnknown* Unknown(Interface* pointer) {
    return reinterpret_cast<IUnknown*>(pointer);
}

bool Inside(const RECT& r, int32_t x, int32_t y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

// ---- Persistence: there is no state, so loading reads nothing and saving writes nothing ----

HRESULT COrvexDravikPCom::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = kClsid;
    return S_OK;
}

HRESULT COrvexDravikPCom::IsDirty() {
    return S_FALSE;
}

HRESULT COrvexDravikPCom::Load(IStream* stream) {
    return stream ? S_OK : E_POINTER;
}

HRESULT COrvexDravikPCom::Save(IStream* stream, BOOL) {
    return stream ? S_OK : E_POINTER;
}

HRESULT COrvexDravikPCom::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = 0;
    return S_OK;
}

HRESULT COrvexDravikPCom::InitNew() {
    return S_OK;
}

HRESULT COrvexDravikPCom::InitNew(IStorage* storage) {
    return storage ? S_OK : E_POINTER;
}

HRESULT COrvexDravikPCom::Load(IStorage* storage) {
    return storage ? S_OK : E_POINTER;
}

HRESULT COrvexDravikPCom::Save(IStorage* storage, BOOL) {
    return storage ? S_OK : E_POINTER;
}

HRESULT COrvexDravikPCom::SaveCompleted(IStorage*) {
    return S_OK;
}

HRESULT COrvexDravikPCom::HandsOffStorage() {
    return S_OK;
}

// ---- IOleControl: no mnemonics, no ambient properties to follow ----

HRESULT COrvexDravikPCom::GetControlInfo(CONTROLINFO* info) {
    return info ? E_NOTIMPL : E_POINTER;
}

HRESULT COrvexDravikPCom::OnMnemonic(MSG*) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::OnAmbientPropertyChange(DISPID) {
    return S_OK;
}

HRESULT COrvexDravikPCom::FreezeEvents(BOOL) {
    return S_OK;
}

// ---- IOleObject ----

HRESULT COrvexDravikPCom::SetClientSite(IOleClientSite* site) {
    if (site) site->AddRef();
    if (clientSite_) clientSite_->Release();
    clientSite_ = site;
    return S_OK;
}

HRESULT COrvexDravikPCom::GetClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = clientSite_;
    if (clientSite_) clientSite_->AddRef();
    return S_OK;
}

HRESULT COrvexDravikPCom::SetHostNames(const OLECHAR*, const OLECHAR*) {
    return S_OK;
}

HRESULT COrvexDravikPCom::Close(uint32_t) {
    inPlaceActive_ = false;
    return S_OK;
}

HRESULT COrvexDravikPCom::SetMoniker(uint32_t, IMoniker*) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::GetMoniker(uint32_t, uint32_t, IMoniker** moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::InitFromData(IDataObject*, BOOL, uint32_t) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::GetClipboardData(uint32_t, IDataObject** data) {
    if (data) *data = nullptr;
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::DoVerb(int32_t verb, MSG*, IOleClientSite*, int32_t, HWND,
                                 const RECT* position) {
    switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            if (position) position_ = *position;
            inPlaceActive_ = true;
            return S_OK;
        case OLEIVERB_HIDE:
            inPlaceActive_ = false;
            return S_OK;
        default:
            return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
    }
}

// Verbs and the user type name are read from the registry by the host.
HRESULT COrvexDravikPCom::EnumVerbs(IEnumOLEVERB** verbs) {
    if (!verbs) return E_POINTER;
    *verbs = nullptr;
    return OLE_S_USEREG;
}

HRESULT COrvexDravikPCom::Update() {
    return S_OK;
}

HRESULT COrvexDravikPCom::IsUpToDate() {
    return S_OK;
}

HRESULT COrvexDravikPCom::GetUserClassID(CLSID* clsid) {
    return GetClassID(clsid);
}

HRESULT COrvexDravikPCom::GetUserType(uint32_t, OLECHAR** userType) {
    if (!userType) return E_POINTER;
    *userType = nullptr;
    return OLE_S_USEREG;
}

HRESULT COrvexDravikPCom::SetExtent(uint32_t aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    extent_ = *size;
    return S_OK;
}

HRESULT COrvexDravikPCom::GetExtent(uint32_t aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    *size = extent_;
    return S_OK;
}

HRESULT COrvexDravikPCom::Advise(IAdviseSink* sink, uint32_t* connection) {
    if (!connection) return E_POINTER;
    *connection = 0;
    if (!sink) return E_INVALIDARG;
    Unknown(sink)->AddRef();
    advices_.push_back({nextCookie_, sink});
    *connection = nextCookie_++;
    return S_OK;
}

HRESULT COrvexDravikPCom::Unadvise(uint32_t connection) {
    auto found = std::find_if(advices_.begin(), advices_.end(),
                              [&](const Advice& advice) { return advice.cookie == connection; });
    if (found == advices_.end()) return OLE_E_NOCONNECTION;
    IAdviseSink* sink = found->sink;
    advices_.erase(found);
    Unknown(sink)->Release();
    return S_OK;
}

HRESULT COrvexDravikPCom::EnumAdvise(IEnumSTATDATA** advises) {
    if (advises) *advises = nullptr;
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::GetMiscStatus(uint32_t, uint32_t* status) {
    if (!status) return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
}

HRESULT COrvexDravikPCom::SetColorScheme(LOGPALETTE*) {
    return E_NOTIMPL;
}

// ---- In-place activation, windowless ----

HRESULT COrvexDravikPCom::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = nullptr;
    return E_FAIL;
}

HRESULT COrvexDravikPCom::ContextSensitiveHelp(BOOL) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::InPlaceDeactivate() {
    inPlaceActive_ = false;
    return S_OK;
}

HRESULT COrvexDravikPCom::UIDeactivate() {
    return S_OK;
}

HRESULT COrvexDravikPCom::SetObjectRects(const RECT* position, const RECT*) {
    if (!position) return E_POINTER;
    position_ = *position;
    return S_OK;
}

HRESULT COrvexDravikPCom::ReactivateAndUndo() {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::OnWindowMessage(uint32_t, WPARAM, LPARAM, LRESULT* result) {
    if (result) *result = 0;
    return S_FALSE;
}

HRESULT COrvexDravikPCom::GetDropTarget(IDropTarget** target) {
    if (target) *target = nullptr;
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::TranslateAccelerator(MSG*) {
    return S_FALSE;
}

HRESULT COrvexDravikPCom::OnFrameWindowActivate(BOOL) {
    return S_OK;
}

HRESULT COrvexDravikPCom::OnDocWindowActivate(BOOL) {
    return S_OK;
}

HRESULT COrvexDravikPCom::ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) {
    return S_OK;
}

HRESULT COrvexDravikPCom::EnableModeless(BOOL) {
    return S_OK;
}

// ---- View ----

HRESULT COrvexDravikPCom::GetColorSet(uint32_t, int32_t, void*, DVTARGETDEVICE*, HDC,
                                      LOGPALETTE** colorSet) {
    if (!colorSet) return E_POINTER;
    *colorSet = nullptr;
    return S_FALSE;
}

HRESULT COrvexDravikPCom::Freeze(uint32_t, int32_t, void*, uint32_t* freeze) {
    if (freeze) *freeze = 0;
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::Unfreeze(uint32_t) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::SetAdvise(uint32_t aspects, uint32_t flags, IAdviseSink* sink) {
    if (sink) Unknown(sink)->AddRef();
    if (viewSink_) Unknown(viewSink_)->Release();
    viewSink_ = sink;
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

HRESULT COrvexDravikPCom::GetAdvise(uint32_t* aspects, uint32_t* flags, IAdviseSink** sink) {
    if (aspects) *aspects = viewAspects_;
    if (flags) *flags = viewFlags_;
    if (sink) {
        *sink = viewSink_;
        if (viewSink_) Unknown(viewSink_)->AddRef();
    }
    return S_OK;
}

HRESULT COrvexDravikPCom::GetExtent(uint32_t aspect, int32_t, DVTARGETDEVICE*, SIZEL* size) {
    return GetExtent(aspect, size);
}

HRESULT COrvexDravikPCom::GetRect(uint32_t, RECTL*) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::GetViewStatus(uint32_t* status) {
    if (!status) return E_POINTER;
    *status = kViewStatus;
    return S_OK;
}

HRESULT COrvexDravikPCom::QueryHitPoint(uint32_t aspect, const RECT* bounds, POINT location,
                                        int32_t, uint32_t* hitResult) {
    if (!bounds || !hitResult) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    *hitResult = Inside(*bounds, location.x, location.y) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT COrvexDravikPCom::QueryHitRect(uint32_t aspect, const RECT* bounds, const RECT* location,
                                       int32_t, uint32_t* hitResult) {
    if (!bounds || !location || !hitResult) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    bool overlaps = location->left < bounds->right && bounds->left < location->right &&
                    location->top < bounds->bottom && bounds->top < location->bottom;
    *hitResult = overlaps ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT COrvexDravikPCom::GetNaturalExtent(uint32_t, int32_t, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                           SIZEL*) {
    return E_NOTIMPL;
}

// ---- Error information, property pages, quick activation ----

HRESULT COrvexDravikPCom::InterfaceSupportsErrorInfo(const IID& iid) {
    return iid == kIidOrvexDravikPCom ? S_OK : S_FALSE;
}

HRESULT COrvexDravikPCom::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    return S_OK;
}

HRESULT COrvexDravikPCom::QuickActivate(QACONTAINER* container, QACONTROL* control) {
    if (!container || !control) return E_POINTER;
    if (container->cbSize < offsetof(QACONTAINER, pAdviseSink) ||
        control->cbSize < sizeof(QACONTROL)) {
        return E_INVALIDARG;
    }
    SetClientSite(container->pClientSite);
    control->dwMiscStatus = kMiscStatus;
    control->dwViewStatus = kViewStatus;
    control->dwEventCookie = 0;
    control->dwPropNotifyCookie = 0;
    control->dwPointerActivationPolicy = 0;
    return S_OK;
}

HRESULT COrvexDravikPCom::SetContentExtent(SIZEL* size) {
    return SetExtent(DVASPECT_CONTENT, size);
}

HRESULT COrvexDravikPCom::GetContentExtent(SIZEL* size) {
    return GetExtent(DVASPECT_CONTENT, size);
}

// ---- Data transfer: the control renders no data formats ----

HRESULT COrvexDravikPCom::GetData(FORMATETC*, STGMEDIUM*) {
    return DV_E_FORMATETC;
}

HRESULT COrvexDravikPCom::GetDataHere(FORMATETC*, STGMEDIUM*) {
    return DV_E_FORMATETC;
}

HRESULT COrvexDravikPCom::QueryGetData(FORMATETC*) {
    return DV_E_FORMATETC;
}

HRESULT COrvexDravikPCom::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::EnumFormatEtc(uint32_t, IEnumFORMATETC** formats) {
    if (!formats) return E_POINTER;
    *formats = nullptr;
    return OLE_S_USEREG;
}

HRESULT COrvexDravikPCom::DAdvise(FORMATETC*, uint32_t, IAdviseSink*, uint32_t* connection) {
    if (connection) *connection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT COrvexDravikPCom::DUnadvise(uint32_t) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT COrvexDravikPCom::EnumDAdvise(IEnumSTATDATA** advises) {
    if (advises) *advises = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

// ---- Class information: no type information is offered, and the control has no events ----

HRESULT COrvexDravikPCom::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT COrvexDravikPCom::GetGUID(uint32_t kind, GUID* guid) {
    if (!guid) return E_POINTER;
    *guid = IID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

}  // namespace quilmark::control
