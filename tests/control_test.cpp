// The port-query control as a host meets it: the shared library loaded with dlopen, the class
// factory, the control through its vtables and through IDispatch, against the real service.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/orvex_dravik_pcom_interface.h"
#include "service/platform/com/com.h"
#include "service/platform/com/drawing_surface.h"
#include "service/platform/com/registry.h"
#include "service/platform/oleaut/oleaut_owners.h"
#include "testing/other_account.h"
#include "testing/scoped_profile.h"
#include "testing/service_process.h"
#include "testing/wait_until.h"

namespace quilmark {
namespace {

using platform::BstrOwner;
using platform::RegistryHive;
using platform::RegistryKeys;
using platform::VariantOwner;
using platform::com::GuidFromText;

constexpr CLSID kClsid = GuidFromText("{ECE4542B-EC82-47EB-BFD0-5899A0180FEC}");
constexpr IID kIid = GuidFromText("{C81A7824-D1D6-4F09-9FF9-25623BFEAB5F}");
// The port value the control answers when it finds no live service of the user's; the vtable path
// and the IDispatch path are both checked against it.
constexpr uint32_t kNoService = 4294967295u;
// GetVersion must return exactly this text, through the interface and through IDispatch alike.
const std::u16string kVersionText = u"Version : OrvexDravikPComPort 1.0.2.1 Build 20200828";

// An interface pointer released when it goes.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    // Hands the address of p to a COM out-parameter. It overwrites p without releasing it, so it
    // is used only on a ComPtr that is still empty. The destructor then releases whatever the
    // callee stored.
    void** Out() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
};

// The control library, loaded once; the five entry points.
struct ControlLibrary {
    // The dlopen handle. The five function pointers below are valid only while it stays open.
    void* handle = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllRegisterServerFunction registerServer = nullptr;
    DllUnregisterServerFunction unregisterServer = nullptr;
    DllInstallFunction install = nullptr;
};

// The library is shared by every test in the suite. Its object and lock counts therefore carry
// over from one test to the next, and SetUp checks that they are back to zero.
class Control : public ::testing::Test {
  protected:
    // RTLD_NOW resolves all the library's symbols at load, so a broken build fails here rather
    // than inside a test. RTLD_LOCAL keeps the library's symbols out of the global namespace.
    static void SetUpTestSuite() {
        library_.handle = dlopen(QUILMARK_CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_.handle, nullptr) << dlerror();
        // dlsym gives null for a missing export; all five are checked together below.
        auto find = [](const char* name) { return dlsym(library_.handle, name); };
        library_.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(find("DllCanUnloadNow"));
        library_.getClassObject =
            reinterpret_cast<DllGetClassObjectFunction>(find("DllGetClassObject"));
        library_.registerServer =
            reinterpret_cast<DllRegisterServerFunction>(find("DllRegisterServer"));
        library_.unregisterServer =
            reinterpret_cast<DllUnregisterServerFunction>(find("DllUnregisterServer"));
        library_.install = reinterpret_cast<DllInstallFunction>(find("DllInstall"));
        ASSERT_TRUE(library_.canUnloadNow && library_.getClassObject && library_.registerServer &&
                    library_.unregisterServer && library_.install);
    }
    // library_ is reset after dlclose so that no function pointer outlives the mapping it points
    // into.
    static void TearDownTestSuite() {
        if (library_.handle) dlclose(library_.handle);
        library_ = {};
    }

    void SetUp() override {
        // DllCanUnloadNow answers S_OK only with no live objects and no server locks, as
        // CanUnloadOnlyWithoutObjectsOrLocks shows. A reference leaked by one test would otherwise
        // change what the next one sees.
        ASSERT_EQ(library_.canUnloadNow(), S_OK) << "an earlier test left objects alive";
    }

    // A new control, queried for `iid`.
    template <typename T>
    static void CreateControl(const IID& iid, ComPtr<T>* control) {
        // Each call gets its own class factory, released when the helper returns. From then on the
        // control alone keeps the library in use.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(library_.getClassObject(kClsid, IID_IClassFactory, factory.Out()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, iid, control->Out()), S_OK);
    }

    // GetPort through IDispatch, as a page's script calls it.
    static uint32_t PortThroughDispatch() {
        // The checks here are EXPECT rather than ASSERT because gtest's fatal assertions compile
        // only in functions returning void. A new control per call means nothing from an earlier
        // read carries over.
        ComPtr<IDispatch> dispatch;
        CreateControl(IID_IDispatch, &dispatch);
        // DISPID 2 is GetPort, as the name table in ScriptNamesResolveToTheirDispatchIdentifiers
        // pins. The call passes no arguments and no named arguments.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VariantOwner result;
        EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, result.get(), nullptr,
                                   nullptr),
                  S_OK);
        // GetPort comes back as an unsigned 32-bit variant, so ulVal is the member to read.
        EXPECT_EQ(result->vt, VT_UI4);
        return result->ulVal;
    }

    static ControlLibrary library_;
};

ControlLibrary Control::library_;

TEST_F(Control, ScriptNamesResolveToTheirDispatchIdentifiers) {
    ComPtr<IDispatch> dispatch;
    CreateControl(IID_IDispatch, &dispatch);
    struct Case {
        const char16_t* name;
        DISPID id;
        HRESULT hr;
    };
    // The lower-case "getport" resolving to 2 shows that name lookup ignores case. A near miss and
    // the empty name both fail.
    const Case cases[] = {{u"GetVersion", 1, S_OK},
                          {u"GetPort", 2, S_OK},
                          {u"getport", 2, S_OK},
                          {u"GetPorts", DISPID_UNKNOWN, DISP_E_UNKNOWNNAME},
                          {u"", DISPID_UNKNOWN, DISP_E_UNKNOWNNAME}};
    for (const Case& c : cases) {
        OLECHAR* names[] = {const_cast<OLECHAR*>(c.name)};
        // Seeded with 99 so the check below also proves that a failed lookup writes DISPID_UNKNOWN
        // rather than leaving the slot as it was.
        DISPID id = 99;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantOwner result;
    // Only DISPIDs 1 and 2 name members, so 3 is refused as not found.
    EXPECT_EQ(
        dispatch->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, result.get(), nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
    // GetVersion takes no arguments. Passing one, even an empty VT_EMPTY variant, must give
    // DISP_E_BADPARAMCOUNT.
    VARIANT argument;
    VariantInit(&argument);
    DISPPARAMS one{&argument, nullptr, 1, 0};
    EXPECT_EQ(
        dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &one, result.get(), nullptr, nullptr),
        DISP_E_BADPARAMCOUNT);
}

TEST_F(Control, GetVersionGivesTheVersionResourceText) {
    ComPtr<IOrvexDravikPCom> control;
    CreateControl(kIid, &control);
    BstrOwner version;
    ASSERT_EQ(control->GetVersion(version.Out()), S_OK);
    EXPECT_EQ(version.Text(), kVersionText);
    // A null out-pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(control->GetVersion(nullptr), E_POINTER);

    ComPtr<IDispatch> dispatch;
    CreateControl(IID_IDispatch, &dispatch);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantOwner result;
    ASSERT_EQ(
        dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, result.get(), nullptr, nullptr),
        S_OK);
    ASSERT_EQ(result->vt, VT_BSTR);
    // The BSTR is read by its stored length, so an embedded terminator or trailing characters
    // would make the comparison fail.
    EXPECT_EQ(std::u16string(result->bstrVal, SysStringLen(result->bstrVal)), kVersionText);
}

// The control reads the port of the service running in the same profile, and sees none once
// the service has ended or has been killed.
TEST_F(Control, GetPortFollowsTheRealService) {
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;

    testing::ServiceProcess ended(options);
    ASSERT_TRUE(ended.Start()) << ended.LogText();
    {
        // HOME and XDG_DATA_HOME send the control to the service's own profile folder, where it
        // looks for the port. The inner block restores them before the second service gets its own
        // pair.
        testing::ScopedEnvironment home("HOME", ended.directory());
        testing::ScopedEnvironment data("XDG_DATA_HOME", ended.directory() + "/data");
        EXPECT_EQ(PortThroughDispatch(), static_cast<uint32_t>(ended.port()));
        ComPtr<IOrvexDravikPCom> control;
        CreateControl(kIid, &control);
        uint32_t port = 0;
        EXPECT_EQ(control->GetPort(&port), S_OK);
        EXPECT_EQ(port, static_cast<uint32_t>(ended.port()));

        // After an orderly stop, the same control object reads again and now gets kNoService, so
        // the port it read first is not kept.
        ended.Stop();
        EXPECT_EQ(control->GetPort(&port), S_OK);
        EXPECT_EQ(port, kNoService);
        EXPECT_EQ(PortThroughDispatch(), kNoService);
    }

    testing::ServiceProcess killed(options);
    ASSERT_TRUE(killed.Start()) << killed.LogText();
    testing::ScopedEnvironment home("HOME", killed.directory());
    testing::ScopedEnvironment data("XDG_DATA_HOME", killed.directory() + "/data");
    EXPECT_EQ(PortThroughDispatch(), static_cast<uint32_t>(killed.port()));
    // SIGKILL gives the service no chance to clean up on its way out, so what the control sees
    // afterwards rests only on what the kernel releases, as described below.
    kill(killed.pid(), SIGKILL);
    ASSERT_TRUE(killed.WaitExit(std::chrono::seconds(60)));
    // The kernel drops a killed process's lock on the block as its last thread goes, which may
    // come a moment after the process has been reaped; the reader never sees a live writer again.
    EXPECT_TRUE(testing::WaitUntil([] { return PortThroughDispatch() == kNoService; }));
}

// A port block that another account made first, or that others may read or change, is not
// the user's service: the control reports none rather than the squatter's port.
TEST_F(Control, GetPortIgnoresABlockThatIsNotTheUsersOwn) {
    struct Case {
        const char* name;
        // The account that should own the block; nullopt means the current user.
        std::optional<uid_t> owner;
        unsigned mode;
    } cases[] = {
        {"other_account", testing::kOtherAccount, 0644},
        {"readable_by_others", std::nullopt, 0644},
    };
    for (const Case& c : cases) {
        // The other_account case is skipped when the process cannot switch accounts.
        // readable_by_others always runs.
        if (c.owner && !testing::CanSwitchAccounts()) continue;  // needs root, as CI runs
        testing::ScopedProfile profile;
        // Plants, in the scoped profile, a port block that names port 4242 and has the given owner
        // and mode, and returns the pid of the child that made it. Either case must still read as
        // no service.
        pid_t squatter = testing::SquatPortBlock(c.owner, c.mode, 4242);
        ASSERT_GT(squatter, 0) << c.name;
        EXPECT_EQ(PortThroughDispatch(), kNoService) << c.name;
        // The squatter is killed and its block removed so that the next case starts from an empty
        // profile.
        testing::EndChild(squatter, SIGKILL);
        testing::RemoveSquattedPortBlock();
    }
}

TEST_F(Control, SafetyOptionsForKnownAndUnknownInterfaces) {
    ComPtr<IObjectSafety> safety;
    CreateControl(IID_IObjectSafety, &safety);
    // Seeded with 99 so that each call must write both outputs.
    uint32_t supported = 99, enabled = 99;
    // The same answer, 3 supported and 0 enabled, holds for every interface listed here, including
    // IPersistStreamInit.
    for (const IID& iid : {IID_IDispatch, kIid, IID_IUnknown, IID_IPersistStreamInit}) {
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 0u);
    }
    const IID unknown = GuidFromText("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // An unknown interface is refused, and both outputs are zeroed rather than left at their
    // earlier values.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(unknown, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(unknown, 1, 1), E_NOINTERFACE);

    // Options are set under a mask. Mask 3 with value 1 enables bit 1 only. Then mask 2 with value
    // 2 turns on bit 2 and leaves bit 1 alone, giving 1 | 2 = 3.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 2, 2), S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 3u);
    // Any other option is refused and changes nothing.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    // Mask 5 includes bit 4, which lies outside the supported 3, so the call fails even though bit
    // 1 is supported. The enabled value stays 3.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 5, 0), E_FAIL);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 3u);
}

TEST_F(Control, AnswersForEveryStandardControlInterface) {
    ComPtr<IUnknown> control;
    CreateControl(IID_IUnknown, &control);
    for (const IID& iid : {kIid,
                           IID_IDispatch,
                           IID_IPersist,
                           IID_IPersistStreamInit,
                           IID_IOleControl,
                           IID_IOleObject,
                           IID_IOleInPlaceActiveObject,
                           IID_IViewObject,
                           IID_IViewObject2,
                           IID_IViewObjectEx,
                           IID_IOleWindow,
                           IID_IOleInPlaceObject,
                           IID_IOleInPlaceObjectWindowless,
                           IID_ISupportErrorInfo,
                           IID_IPersistStorage,
                           IID_ISpecifyPropertyPages,
                           IID_IQuickActivate,
                           IID_IObjectSafety,
                           IID_IDataObject,
                           IID_IProvideClassInfo,
                           IID_IProvideClassInfo2}) {
        ComPtr<IUnknown> found;
        // GuidText puts the failing IID in the message, so a missing interface is named.
        EXPECT_EQ(control->QueryInterface(iid, found.Out()), S_OK) << platform::com::GuidText(iid);
        // Every interface leads back to the one identity.
        ComPtr<IUnknown> identity;
        ASSERT_EQ(found->QueryInterface(IID_IUnknown, identity.Out()), S_OK);
        // Pointer equality of IUnknown is COM's identity rule, so every interface must lead back
        // to the same object the control was created as.
        EXPECT_EQ(identity.p, control.p);
    }
    ComPtr<IUnknown> none;
    // IClassFactory belongs to the factory, not to the control. The refusal must also leave the
    // out-pointer null.
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, none.Out()), E_NOINTERFACE);
    EXPECT_EQ(none.p, nullptr);

    ComPtr<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.Out()), S_OK);
    uint32_t status = 0;
    // The value 131473 must agree with the MiscStatus\1 registry value written at registration.
    // QuickActivate below must report the same value.
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 131473u);
    CLSID clsid{};
    EXPECT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kClsid);
    ComPtr<IQuickActivate> quick;
    ASSERT_EQ(control->QueryInterface(IID_IQuickActivate, quick.Out()), S_OK);
    // Both structures carry their own size, as QuickActivate callers fill them.
    QACONTAINER container{};
    container.cbSize = sizeof container;
    QACONTROL answer{};
    answer.cbSize = sizeof answer;
    EXPECT_EQ(quick->QuickActivate(&container, &answer), S_OK);
    EXPECT_EQ(answer.dwMiscStatus, 131473u);
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(control->QueryInterface(IID_ISupportErrorInfo, errors.Out()), S_OK);
    // The control declares rich error information for its own interface only, and answers S_FALSE
    // for IOleObject.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(kIid), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
}

// Records what the control draws.
struct RecordingSurface : DrawingSurface {
    // Each call is kept as one line of text, so a test compares the exact sequence and the
    // arguments in one check.
    void PushClip(const RECT& r) override { calls.push_back("clip " + Text(r)); }
    void PopClip() override { calls.push_back("unclip"); }
    void Rectangle(const RECT& r) override { calls.push_back("rectangle " + Text(r)); }
    // Each UTF-16 unit is narrowed to a char by truncation. That keeps ASCII text readable in the
    // record.
    void TextOut(int32_t x, int32_t y, uint32_t alignment, std::u16string_view text) override {
        std::string narrow(text.begin(), text.end());
        calls.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(alignment) + " " + narrow);
    }
    // Formats a rectangle as left,top,right,bottom.
    static std::string Text(const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom);
    }
    std::vector<std::string> calls;
};

TEST_F(Control, DrawsAFrameAndCentredTextClippedToItsBounds) {
    ComPtr<IViewObjectEx> view;
    CreateControl(IID_IViewObjectEx, &view);
    RecordingSurface surface;
    // The bounds run from 10,20 to 111,61, which is 101 wide and 41 high.
    RECTL bounds{10, 20, 111, 61};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &surface, &bounds,
                         nullptr, nullptr, 0),
              S_OK);
    // The clip comes first and the unclip last, so the frame and the text are drawn inside the
    // clip. The text anchor 60,40 is the midpoint rounded down: (10+111)/2 = 60 and (20+61)/2 =
    // 40. The alignment is compared as recorded.
    EXPECT_EQ(surface.calls,
              (std::vector<std::string>{"clip 10,20,111,61", "rectangle 10,20,111,61",
                                        "text 60,40 30 ATL 8.0 : OrvexDravikPCom", "unclip"}));
    // Without a surface to draw on, the call is refused with E_INVALIDARG.
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr,
                         nullptr, 0),
              E_INVALIDARG);
}

// An outer object that aggregates the control and counts its own references.
struct Outer : IUnknown {
    // Answers IUnknown with itself, as an aggregating outer object must, and passes every other
    // request to the control's inner unknown.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    // Release never deletes, because the object lives on the stack, so refs stays readable as the
    // control's references come and go.
    uint32_t Release() override { return --refs; }
    // Starts at 1 for the stack object's own hold.
    uint32_t refs = 1;
    // The control's inner IUnknown, which this object owns; the test releases it by hand at its
    // end.
    IUnknown* inner = nullptr;
};

TEST_F(Control, CanBeAggregated) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(library_.getClassObject(kClsid, IID_IClassFactory, factory.Out()), S_OK);
    Outer outer;
    void* object = nullptr;
    // COM allows aggregation only when IUnknown is asked for. Any other IID together with an outer
    // object must fail and null the out-pointer.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The inner unknown is stored straight into outer.inner, so the outer's QueryInterface can
    // reach the control from then on.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    {
        // This scope releases dispatch and identity before refs is checked after it.
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(outer.QueryInterface(IID_IDispatch, dispatch.Out()), S_OK);
        // The reference the control's interface holds is the outer object's.
        EXPECT_EQ(outer.refs, 2u);
        ComPtr<IUnknown> identity;
        // An aggregated part answers IUnknown with the outer object, so identity is &outer. The
        // query adds one more outer reference until its ComPtr goes.
        ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, identity.Out()), S_OK);
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    }
    EXPECT_EQ(outer.refs, 1u);
    // The inner object is still alive, so the library cannot unload yet.
    EXPECT_EQ(library_.canUnloadNow(), S_FALSE);
    outer.inner->Release();
    outer.inner = nullptr;
}

TEST_F(Control, CanUnloadOnlyWithoutObjectsOrLocks) {
    EXPECT_EQ(library_.canUnloadNow(), S_OK);
    // Seeded with a non-null value so the failure path can be seen to clear the out-pointer.
    void* none = reinterpret_cast<void*>(1);
    // IID_IDispatch is passed as a class id that the library does not serve.
    EXPECT_EQ(library_.getClassObject(IID_IDispatch, IID_IClassFactory, &none),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        library_.getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    // Before any control exists, the class factory alone keeps the library in use.
    EXPECT_EQ(library_.canUnloadNow(), S_FALSE);
    IOrvexDravikPCom* control = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIid, reinterpret_cast<void**>(&control)), S_OK);
    // LockServer(1) keeps the library in use apart from any object. It is undone below through a
    // second factory, since this one is released first.
    EXPECT_EQ(factory->LockServer(1), S_OK);
    factory->Release();
    EXPECT_EQ(library_.canUnloadNow(), S_FALSE);  // the control and the lock
    // AddRef followed by a Release that returns 1 shows the control held exactly one reference,
    // which the next Release drops.
    control->AddRef();
    EXPECT_EQ(control->Release(), 1u);
    control->Release();
    EXPECT_EQ(library_.canUnloadNow(), S_FALSE);  // the lock
    ASSERT_EQ(
        library_.getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    factory->Release();
    EXPECT_EQ(library_.canUnloadNow(), S_OK);
}

// ---- Registration ----

const std::string kClassesKey = "Software\\Classes\\";
// Registration keys are checked under the classes root. This CLSID is the same one as kClsid.
const std::string kClsidKey = kClassesKey + "CLSID\\{ECE4542B-EC82-47EB-BFD0-5899A0180FEC}";
const std::string kAppidKey = kClassesKey + "AppID\\{3314E157-DC24-4197-9B71-99701216C2AC}";

class ControlRegistration : public Control {
  protected:
    // Points both registry hives at files in a fresh temporary folder. Each test therefore starts
    // with empty hives and writes nowhere else. The two variables live as long as the fixture.
    void SetUp() override {
        Control::SetUp();
        machine_ = std::make_unique<testing::ScopedEnvironment>("QUILMARK_REGISTRY_MACHINE",
                                                                folder_.path() + "/machine.reg");
        user_ = std::make_unique<testing::ScopedEnvironment>("QUILMARK_REGISTRY_USER",
                                                             folder_.path() + "/user.reg");
    }

    // Reads one hive file back. The check is EXPECT rather than ASSERT because the helper returns
    // a value.
    static RegistryKeys Hive(RegistryHive hive) {
        RegistryKeys keys;
        EXPECT_EQ(platform::ReadRegistryHive(hive, &keys), platform::RegistryStatus::kOk);
        return keys;
    }

    // Every entry of a registration, checked in `keys`.
    static void ExpectRegistered(const RegistryKeys& keys) {
        // dladdr on an exported function finds the file the library was loaded from. realpath
        // resolves any links, and the InprocServer32 and ToolboxBitmap32 values must use this
        // resolved path.
        Dl_info info{};
        ASSERT_NE(dladdr(reinterpret_cast<void*>(library_.install), &info), 0);
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(info.dli_fname, resolved), nullptr);
        const std::string module = resolved;
        struct Value {
            std::string key, name, value;
        };
        const std::string progId = kClassesKey + "OrvexDravikPComPort.OrvexDravikPCom.1";
        const std::string anyProgId = kClassesKey + "OrvexDravikPComPort.OrvexDravikPCom";
        const std::string clsid = "{ECE4542B-EC82-47EB-BFD0-5899A0180FEC}";
        const std::string libid = "{51715687-B0B9-462B-8B22-438A8E4F2712}";
        // Each row is a key, a value name, and the expected text; an empty name means the key's
        // default value. MiscStatus\1 carries the same status that GetMiscStatus gives for
        // DVASPECT_CONTENT.
        const Value values[] = {
            {kAppidKey, "", "OrvexDravikPComPort"},
            {kClassesKey + "AppID\\OrvexDravikPComPort.DLL", "AppID",
             "{3314E157-DC24-4197-9B71-99701216C2AC}"},
            {progId, "", "OrvexDravikPCom Class"},
            {progId + "\\CLSID", "", clsid},
            {anyProgId, "", "OrvexDravikPCom Class"},
            {anyProgId + "\\CLSID", "", clsid},
            {anyProgId + "\\CurVer", "", "OrvexDravikPComPort.OrvexDravikPCom.1"},
            {kClsidKey, "", "OrvexDravikPCom Class"},
            {kClsidKey, "AppID", "{3314E157-DC24-4197-9B71-99701216C2AC}"},
            {kClsidKey + "\\ProgID", "", "OrvexDravikPComPort.OrvexDravikPCom.1"},
            {kClsidKey + "\\VersionIndependentProgID", "", "OrvexDravikPComPort.OrvexDravikPCom"},
            {kClsidKey + "\\InprocServer32", "", module},
            {kClsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
            {kClsidKey + "\\ToolboxBitmap32", "", module + ", 102"},
            {kClsidKey + "\\MiscStatus", "", "0"},
            {kClsidKey + "\\MiscStatus\\1", "", "131473"},
            {kClsidKey + "\\TypeLib", "", libid},
            {kClsidKey + "\\Version", "", "1.0"},
            {kClassesKey + "TypeLib\\" + libid + "\\1.0", "",
             "OrvexDravikPComPort 1.0 \u7c7b\u578b\u5e93"},
            {kClassesKey + "Interface\\{C81A7824-D1D6-4F09-9FF9-25623BFEAB5F}", "",
             "IOrvexDravikPCom"},
        };
        for (const Value& v : values) {
            EXPECT_EQ(keys.GetValue(v.key, v.name), v.value) << v.key << " " << v.name;
        }
        // Programmable and Control are checked for existence only.
        EXPECT_TRUE(keys.KeyExists(kClsidKey + "\\Programmable"));
        EXPECT_TRUE(keys.KeyExists(kClsidKey + "\\Control"));
    }

    // What stays after unregistration: the shared parents and a foreign class.
    static void ExpectUnregistered(const RegistryKeys& keys) {
        // Every key of the control's own is gone.
        EXPECT_FALSE(keys.KeyExists(kClsidKey));
        EXPECT_FALSE(keys.KeyExists(kAppidKey));
        EXPECT_FALSE(keys.KeyExists(kClassesKey + "OrvexDravikPComPort.OrvexDravikPCom.1"));
        EXPECT_FALSE(keys.KeyExists(kClassesKey + "OrvexDravikPComPort.OrvexDravikPCom"));
        EXPECT_FALSE(
            keys.KeyExists(kClassesKey + "TypeLib\\{51715687-B0B9-462B-8B22-438A8E4F2712}"));
        // The shared parents stay even though the control's children under them are gone. The
        // foreign class added beforehand keeps its value.
        EXPECT_TRUE(keys.KeyExists(kClassesKey + "CLSID"));
        EXPECT_TRUE(keys.KeyExists(kClassesKey + "AppID"));
        EXPECT_EQ(keys.GetValue(kClassesKey + "CLSID\\{Other}", ""), "another class");
    }

    // Adds a sibling class under CLSID before registering, so unregistering can be seen to remove
    // only the control's own keys.
    static void AddForeignClass(RegistryHive hive) {
        ASSERT_EQ(platform::UpdateRegistryHive(hive,
                                               [](RegistryKeys& keys) {
                                                   keys.SetValue(kClassesKey + "CLSID\\{Other}", "",
                                                                 "another class");
                                               }),
                  platform::RegistryStatus::kOk);
    }

    testing::TemporaryFolder folder_;
    std::unique_ptr<testing::ScopedEnvironment> machine_, user_;
};

TEST_F(ControlRegistration, RegisterServerWritesTheMachineHiveOnly) {
    AddForeignClass(RegistryHive::kMachine);
    ASSERT_EQ(library_.registerServer(), S_OK);
    ExpectRegistered(Hive(RegistryHive::kMachine));
    // Plain DllRegisterServer targets the machine hive; the user hive stays empty.
    EXPECT_TRUE(Hive(RegistryHive::kCurrentUser).empty());
    // Registering again changes nothing.
    std::string first = Hive(RegistryHive::kMachine).Serialize();
    ASSERT_EQ(library_.registerServer(), S_OK);
    // The whole serialized hive is compared, so any added, dropped or changed entry would show.
    EXPECT_EQ(Hive(RegistryHive::kMachine).Serialize(), first);

    ASSERT_EQ(library_.unregisterServer(), S_OK);
    ExpectUnregistered(Hive(RegistryHive::kMachine));
    // Unregistering a second time, with nothing left to remove, still returns S_OK.
    EXPECT_EQ(library_.unregisterServer(), S_OK);
}

TEST_F(ControlRegistration, InstallForTheUserWritesTheUserHiveOnly) {
    AddForeignClass(RegistryHive::kCurrentUser);
    // DllInstall with 1 registers and with 0 unregisters. "USER" here and "user" below both select
    // the current-user hive, so the match ignores case.
    ASSERT_EQ(library_.install(1, u"USER"), S_OK);
    ExpectRegistered(Hive(RegistryHive::kCurrentUser));
    EXPECT_TRUE(Hive(RegistryHive::kMachine).empty());
    // "user" chose the hive for that call alone.
    ASSERT_EQ(library_.registerServer(), S_OK);
    ExpectRegistered(Hive(RegistryHive::kMachine));
    // Removes the machine registration made above before the user one is removed.
    ASSERT_EQ(library_.unregisterServer(), S_OK);

    ASSERT_EQ(library_.install(0, u"user"), S_OK);
    ExpectUnregistered(Hive(RegistryHive::kCurrentUser));
}

TEST_F(ControlRegistration, OtherCommandLinesInstallForTheMachine) {
    for (const char16_t* commandLine :
         {u"users", u"use", u"", static_cast<const char16_t*>(nullptr)}) {
        ASSERT_EQ(library_.install(1, commandLine), S_OK);
        ExpectRegistered(Hive(RegistryHive::kMachine));
        EXPECT_TRUE(Hive(RegistryHive::kCurrentUser).empty());
        ASSERT_EQ(library_.install(0, commandLine), S_OK);
        // Install with 0 undoes each registration, so the next command line again starts from a
        // machine hive without the class.
        EXPECT_FALSE(Hive(RegistryHive::kMachine).KeyExists(kClsidKey));
    }
}

TEST_F(ControlRegistration, AFailedInstallReportsTheFailure) {
    // A regular file sits where a folder is expected. The machine hive path below runs through it,
    // so the hive file cannot be created.
    std::string blocker = folder_.path() + "/not-a-folder";
    std::ofstream(blocker) << "x";
    // Overrides, for this test alone, the machine hive location that SetUp set.
    testing::ScopedEnvironment machine("QUILMARK_REGISTRY_MACHINE", blocker + "/machine.reg");
    HRESULT hr = library_.install(1, nullptr);
    // FAILED tests only the severity bit, so any failure code passes.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(FAILED(library_.registerServer()));
}

}  // namespace
}  // namespace quilmark
