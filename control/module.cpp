// The in-process server's entry points and its class factory.
#include "control/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <new>

#include "control/identifiers.h"
#include "control/orvex_dravik_pcom.h"
#include "control/registration.h"

#define CONTROL_EXPORT extern "C" __attribute__((visibility("default")))

namespace quilmark::control {

COrvexDravikPComPortModule& COrvexDravikPComPortModule::Instance() {
    static COrvexDravikPComPortModule module;
    return module;
}

std::string COrvexDravikPComPortModule::ModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&COrvexDravikPComPortModule::Instance), &info) == 0 ||
        !info.dli_fname) {
        return "";
    }
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
    return resolved;
}

namespace {

// Makes controls. Each factory is an object of the module while referenced.
class ClassFactory final : public IClassFactory {
  public:
    ClassFactory() { COrvexDravikPComPortModule::Instance().ObjectCreated(); }
    ~ClassFactory() { COrvexDravikPComPortModule::Instance().ObjectDestroyed(); }

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        return COrvexDravikPCom::Create(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            COrvexDravikPComPortModule::Instance().Lock();
        } else {
            COrvexDravikPComPortModule::Instance().Unlock();
        }
        return S_OK;
    }

  private:
    std::atomic<uint32_t> refs_{0};
};

char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// True for the command line "user" in any case: the first five characters, the terminating
// zero included, compare equal without regard to case.
bool IsUserCommandLine(const OLECHAR* commandLine) {
    if (!commandLine) return false;
    static constexpr char16_t kUser[] = u"user";
    for (size_t i = 0; i < 5; ++i) {
        if (LowerAscii(commandLine[i]) != kUser[i]) return false;
        if (kUser[i] == 0) break;
    }
    return true;
}

}  // namespace

}  // namespace quilmark::control

using quilmark::control::COrvexDravikPComPortModule;
using quilmark::control::RegistrationHive;

CONTROL_EXPORT HRESULT DllCanUnloadNow() {
    return COrvexDravikPComPortModule::Instance().CanUnload() ? S_OK : S_FALSE;
}

CONTROL_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == quilmark::control::kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) quilmark::control::ClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

CONTROL_EXPORT HRESULT DllRegisterServer() {
    return quilmark::control::RegisterServer(RegistrationHive::kMachine);
}

CONTROL_EXPORT HRESULT DllUnregisterServer() {
    return quilmark::control::UnregisterServer(RegistrationHive::kMachine);
}

// The hive is chosen per call: "user" affects this call only, never a later
// DllRegisterServer of the same process.
CONTROL_EXPORT HRESULT DllInstall(BOOL install, const OLECHAR* commandLine) {
    RegistrationHive hive = quilmark::control::IsUserCommandLine(commandLine)
                                ? RegistrationHive::kCurrentUser
                                : RegistrationHive::kMachine;
    if (!install) return quilmark::control::UnregisterServer(hive);
    HRESULT hr = quilmark::control::RegisterServer(hive);
    if (FAILED(hr)) quilmark::control::UnregisterServer(hive);
    return hr;
}
