#pragma once
// COrvexDravikPCom: the port-query control. Its own behaviour is GetVersion and GetPort,
// reachable directly and through IDispatch; everything else is the standard behaviour every
// ActiveX control offers its host (ole_control_defaults.cpp). It can be aggregated: then its
// interfaces hand reference counts and queries to the outer object, and only the inner
// unknown it gives at creation counts its own life.

#include <atomic>
#include <cstdint>
#include <vector>

#include "control/orvex_dravik_pcom_interface.h"
#include "service/platform/com/com.h"

namespace quilmark::control {

class COrvexDravikPCom final : public IOrvexDravikPCom,
                               public IPersistStreamInit,
                               public IOleControl,
                               public IOleObject,
                               public IOleInPlaceActiveObject,
                               public IViewObjectEx,
                               public IOleInPlaceObjectWindowless,
                               public ISupportErrorInfo,
                               public IPersistStorage,
                               public ISpecifyPropertyPages,
                               public IQuickActivate,
                               public IObjectSafety,
                               public IDataObject,
                               public IProvideClassInfo2 {
  public:
    // The class factory's work: a new control, aggregated into `outer` when it is not null
    // (then `iid` must be IID_IUnknown), queried for `iid`.
    static HRESULT Create(IUnknown* outer, const IID& iid, void** object);

    // ---- IUnknown (delegating to the controlling unknown) ----
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // ---- IDispatch ----
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) override;

    // ---- IOrvexDravikPCom ----
    HRESULT GetVersion(BSTR* version) override;
    HRESULT GetPort(uint32_t* port) override;

    // ---- IObjectSafety ----
    HRESULT GetInterfaceSafetyOptions(const IID& iid, uint32_t* supported,
                                      uint32_t* enabled) override;
    HRESULT SetInterfaceSafetyOptions(const IID& iid, uint32_t mask, uint32_t enabled) override;

    // ---- IViewObject, IViewObject2, IViewObjectEx ----
    HRESULT Draw(uint32_t aspect, int32_t index, void* aspectInfo, DVTARGETDEVICE* targetDevice,
                 HDC targetDc, HDC drawDc, const RECTL* bounds, const RECTL* windowBounds,
                 BOOL (*shouldContinue)(uintptr_t), uintptr_t continueArgument) override;
    HRESULT GetColorSet(uint32_t aspect, int32_t index, void* aspectInfo,
                        DVTARGETDEVICE* targetDevice, HDC targetDc, LOGPALETTE** colorSet) override;
    HRESULT Freeze(uint32_t aspect, int32_t index, void* aspectInfo, uint32_t* freeze) override;
    HRESULT Unfreeze(uint32_t freeze) override;
    HRESULT SetAdvise(uint32_t aspects, uint32_t flags, IAdviseSink* sink) override;
    HRESULT GetAdvise(uint32_t* aspects, uint32_t* flags, IAdviseSink** sink) override;
    HRESULT GetExtent(uint32_t aspect, int32_t index, DVTARGETDEVICE* targetDevice,
                      SIZEL* size) override;
    HRESULT GetRect(uint32_t aspect, RECTL* rect) override;
    HRESULT GetViewStatus(uint32_t* status) override;
    HRESULT QueryHitPoint(uint32_t aspect, const RECT* bounds, POINT location, int32_t closeHint,
                          uint32_t* hitResult) override;
    HRESULT QueryHitRect(uint32_t aspect, const RECT* bounds, const RECT* location,
                         int32_t closeHint, uint32_t* hitResult) override;
    HRESULT GetNaturalExtent(uint32_t aspect, int32_t index, DVTARGETDEVICE* targetDevice,
                             HDC targetDc, DVEXTENTINFO* extentInfo, SIZEL* size) override;

    // ---- IPersist, IPersistStreamInit, IPersistStorage ----
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT InitNew() override;
    HRESULT InitNew(IStorage* storage) override;
    HRESULT Load(IStorage* storage) override;
    HRESULT Save(IStorage* storage, BOOL sameAsLoad) override;
    HRESULT SaveCompleted(IStorage* storage) override;
    HRESULT HandsOffStorage() override;

    // ---- IOleControl ----
    HRESULT GetControlInfo(CONTROLINFO* info) override;
    HRESULT OnMnemonic(MSG* message) override;
    HRESULT OnAmbientPropertyChange(DISPID id) override;
    HRESULT FreezeEvents(BOOL freeze) override;

    // ---- IOleObject ----
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT SetHostNames(const OLECHAR* application, const OLECHAR* object) override;
    HRESULT Close(uint32_t saveOption) override;
    HRESULT SetMoniker(uint32_t which, IMoniker* moniker) override;
    HRESULT GetMoniker(uint32_t assign, uint32_t which, IMoniker** moniker) override;
    HRESULT InitFromData(IDataObject* data, BOOL creation, uint32_t reserved) override;
    HRESULT GetClipboardData(uint32_t reserved, IDataObject** data) override;
    HRESULT DoVerb(int32_t verb, MSG* message, IOleClientSite* site, int32_t index, HWND parent,
                   const RECT* position) override;
    HRESULT EnumVerbs(IEnumOLEVERB** verbs) override;
    HRESULT Update() override;
    HRESULT IsUpToDate() override;
    HRESULT GetUserClassID(CLSID* clsid) override;
    HRESULT GetUserType(uint32_t form, OLECHAR** userType) override;
    HRESULT SetExtent(uint32_t aspect, SIZEL* size) override;
    HRESULT GetExtent(uint32_t aspect, SIZEL* size) override;
    HRESULT Advise(IAdviseSink* sink, uint32_t* connection) override;
    HRESULT Unadvise(uint32_t connection) override;
    HRESULT EnumAdvise(IEnumSTATDATA** advises) override;
    HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override;
    HRESULT SetColorScheme(LOGPALETTE* palette) override;

    // ---- IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject ----
    HRESULT GetWindow(HWND* window) override;
    HRESULT ContextSensitiveHelp(BOOL enterMode) override;
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(const RECT* position, const RECT* clip) override;
    HRESULT ReactivateAndUndo() override;
    HRESULT OnWindowMessage(uint32_t message, WPARAM wParam, LPARAM lParam,
                            LRESULT* result) override;
    HRESULT GetDropTarget(IDropTarget** target) override;
    HRESULT TranslateAccelerator(MSG* message) override;
    HRESULT OnFrameWindowActivate(BOOL activate) override;
    HRESULT OnDocWindowActivate(BOOL activate) override;
    HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window,
                         BOOL frameWindow) override;
    HRESULT EnableModeless(BOOL enable) override;

    // ---- ISupportErrorInfo, ISpecifyPropertyPages, IQuickActivate ----
    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;
    HRESULT GetPages(CAUUID* pages) override;
    HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) override;
    HRESULT SetContentExtent(SIZEL* size) override;
    HRESULT GetContentExtent(SIZEL* size) override;

    // ---- IDataObject ----
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(uint32_t direction, IEnumFORMATETC** formats) override;
    HRESULT DAdvise(FORMATETC* format, uint32_t flags, IAdviseSink* sink,
                    uint32_t* connection) override;
    HRESULT DUnadvise(uint32_t connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** advises) override;

    // ---- IProvideClassInfo, IProvideClassInfo2 ----
    HRESULT GetClassInfo(ITypeInfo** info) override;
    HRESULT GetGUID(uint32_t kind, GUID* guid) override;

  private:
    // The non-delegating unknown: the one interface whose reference count is the control's
    // own, handed to an aggregating outer object.
    class InnerUnknown final : public IUnknown {
      public:
        explicit InnerUnknown(COrvexDravikPCom* owner) : owner_(owner) {}
        HRESULT QueryInterface(const IID& iid, void** object) override;
        uint32_t AddRef() override;
        uint32_t Release() override;

      private:
        COrvexDravikPCom* owner_;
    };

    explicit COrvexDravikPCom(IUnknown* outer);
    ~COrvexDravikPCom();

    // The interface of this object that `iid` names, or nullptr; no reference added.
    IUnknown* FindInterface(const IID& iid);

    InnerUnknown inner_{this};
    IUnknown* controlling_;  // the outer object when aggregated, else &inner_
    std::atomic<uint32_t> refs_{0};

    uint32_t safetyOptions_ = 0;
    SIZEL extent_{2540, 2540};  // HIMETRIC, one inch square
    RECT position_{0, 0, 0, 0};
    bool inPlaceActive_ = false;
    IOleClientSite* clientSite_ = nullptr;
    IAdviseSink* viewSink_ = nullptr;
    uint32_t viewAspects_ = 0;
    uint32_t viewFlags_ = 0;
    struct Advice {
        uint32_t cookie;
        IAdviseSink* sink;
    };
    std::vector<Advice> advices_;
    uint32_t nextCookie_ = 1;
};

}  // namespace quilmark::control
