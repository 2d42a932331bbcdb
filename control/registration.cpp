#include "control/registration.h"

#include <string_view>
#include <utility>
#include <vector>

#include "control/identifiers.h"
#include "control/module.h"

namespace quilmark::control {

namespace {

using platform::RegistryKeys;
using platform::RegistryStatus;
using platform::com::GuidText;

// What unregistration does with a key.
enum class Removal {
    kNever,       // a shared parent (AppID, CLSID, ...): kept, only its named subkeys go
    kWhenUnused,  // our values go; the key goes when no other values or subkeys are left
    kTree,        // the key and everything below it go; registration starts it afresh
};

struct Entry {
    std::string key;  // below the classes key
    std::vector<std::pair<std::string, std::string>> values;
    Removal removal;
};

// The entries, parents before their subkeys.
std::vector<Entry> Entries(const std::string& modulePath) {
    const std::string clsid = GuidText(kClsid);
    const std::string appid = GuidText(kAppid);
    const std::string libid = GuidText(kLibid);
    const std::string iid = GuidText(kIidOrvexDravikPCom);
    const std::string clsidKey = "CLSID\\" + clsid;
    const std::string typeLibKey = "TypeLib\\" + libid + "\\" + kTypeLibVersion;
    const std::string interfaceKey = "Interface\\" + iid;
    std::string moduleFolder = modulePath.substr(0, modulePath.rfind('/') + 1);
    const std::string progId = kProgId;
    const std::string anyProgId = kVersionIndependentProgId;
    const std::string marshaler = GuidText(CLSID_PSOAInterface);

    return {
        {"AppID", {}, Removal::kNever},
        {"AppID\\" + appid, {{"", kModuleName}}, Removal::kWhenUnused},
        {"AppID\\" + std::string(kModuleName) + ".DLL", {{"AppID", appid}}, Removal::kWhenUnused},

        {progId, {{"", kClassDescription}}, Removal::kWhenUnused},
        {progId + "\\CLSID", {{"", clsid}}, Removal::kWhenUnused},
        {anyProgId, {{"", kClassDescription}}, Removal::kWhenUnused},
        {anyProgId + "\\CLSID", {{"", clsid}}, Removal::kWhenUnused},
        {anyProgId + "\\CurVer", {{"", progId}}, Removal::kWhenUnused},

        {"CLSID", {}, Removal::kNever},
        {clsidKey, {{"", kClassDescription}, {"AppID", appid}}, Removal::kTree},
        {clsidKey + "\\ProgID", {{"", progId}}, Removal::kTree},
        {clsidKey + "\\VersionIndependentProgID", {{"", anyProgId}}, Removal::kTree},
        {clsidKey + "\\Programmable", {}, Removal::kTree},
        {clsidKey + "\\InprocServer32",
         {{"", modulePath}, {"ThreadingModel", kThreadingModel}},
         Removal::kTree},
        {clsidKey + "\\Control", {}, Removal::kTree},
        {clsidKey + "\\ToolboxBitmap32",
         {{"", modulePath + ", " + std::to_string(kToolboxBitmapResource)}},
         Removal::kTree},
        {clsidKey + "\\MiscStatus", {{"", "0"}}, Removal::kTree},
        {clsidKey + "\\MiscStatus\\1", {{"", std::to_string(kMiscStatus)}}, Removal::kTree},
        {clsidKey + "\\TypeLib", {{"", libid}}, Removal::kTree},
        {clsidKey + "\\Version", {{"", kTypeLibVersion}}, Removal::kTree},

        // The type library, as type-library registration records it; the library is a
        // resource of the module itself.
        {"TypeLib", {}, Removal::kNever},
        {"TypeLib\\" + libid, {}, Removal::kWhenUnused},
        {typeLibKey, {{"", kTypeLibHelpText}}, Removal::kTree},
        {typeLibKey + "\\0\\win64", {{"", modulePath}}, Removal::kTree},
        {typeLibKey + "\\FLAGS", {{"", "0"}}, Removal::kTree},
        {typeLibKey + "\\HELPDIR", {{"", moduleFolder}}, Removal::kTree},
        {"Interface", {}, Removal::kNever},
        {interfaceKey, {{"", kInterfaceName}}, Removal::kTree},
        {interfaceKey + "\\ProxyStubClsid", {{"", marshaler}}, Removal::kTree},
        {interfaceKey + "\\ProxyStubClsid32", {{"", marshaler}}, Removal::kTree},
        {interfaceKey + "\\TypeLib", {{"", libid}, {"Version", kTypeLibVersion}}, Removal::kTree},
    };
}

std::string FullKey(const std::string& key) {
    return std::string(kClassesKey) + "\\" + key;
}

// True when entries[index] starts a tree: a kTree entry inside no other kTree entry.
bool StartsTree(const std::vector<Entry>& entries, size_t index) {
    if (entries[index].removal != Removal::kTree) return false;
    const std::string& key = entries[index].key;
    for (size_t i = 0; i < index; ++i) {
        if (entries[i].removal == Removal::kTree && key.starts_with(entries[i].key + "\\")) {
            return false;
        }
    }
    return true;
}

HRESULT FromStatus(RegistryStatus status) {
    switch (status) {
        case RegistryStatus::kOk:
            return S_OK;
        case RegistryStatus::kAccessDenied:
            return E_ACCESSDENIED;
        default:
            return SELFREG_E_CLASS;
    }
}

void Register(RegistryKeys& keys, const std::vector<Entry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        std::string key = FullKey(entry.key);
        // A tree is written afresh, so that nothing of an older registration lingers in it.
        if (StartsTree(entries, i)) keys.DeleteTree(key);
        keys.CreateKey(key);
        for (const auto& [name, value] : entry.values) keys.SetValue(key, name, value);
    }
}

void Unregister(RegistryKeys& keys, const std::vector<Entry>& entries) {
    for (size_t i = entries.size(); i-- > 0;) {
        const Entry& entry = entries[i];
        std::string key = FullKey(entry.key);
        switch (entry.removal) {
            case Removal::kNever:
                break;
            case Removal::kTree:
                if (StartsTree(entries, i)) keys.DeleteTree(key);
                break;
            case Removal::kWhenUnused:
                for (const auto& value : entry.values) {
                    // Only a value that still holds what we wrote is ours to remove.
                    if (keys.GetValue(key, value.first) == value.second) {
                        keys.DeleteValue(key, value.first);
                    }
                }
                if (keys.KeyExists(key) && keys.ValueNames(key).empty()) keys.DeleteKey(key);
                break;
        }
    }
}

}  // namespace

HRESULT RegisterServer(RegistrationHive hive, const std::string& modulePath) {
    std::string path = modulePath.empty() ? COrvexDravikPComPortModule::ModulePath() : modulePath;
    if (path.empty()) return SELFREG_E_CLASS;
    std::vector<Entry> entries = Entries(path);
    return FromStatus(
        platform::UpdateRegistryHive(hive, [&](RegistryKeys& keys) { Register(keys, entries); }));
}

HRESULT UnregisterServer(RegistrationHive hive) {
    // Which module path was registered does not matter for removal: values that name a path
    // sit inside trees that go whole.
    std::vector<Entry> entries = Entries(COrvexDravikPComPortModule::ModulePath());
    // Nothing of ours in the hive: nothing to write, so a hive we may not write is no failure.
    RegistryKeys current;
    if (platform::ReadRegistryHive(hive, &current) == RegistryStatus::kOk) {
        bool any = false;
        for (const Entry& entry : entries) {
            any =
                any || (entry.removal != Removal::kNever && current.KeyExists(FullKey(entry.key)));
        }
        if (!any) return S_OK;
    }
    return FromStatus(
        platform::UpdateRegistryHive(hive, [&](RegistryKeys& keys) { Unregister(keys, entries); }));
}

}  // namespace quilmark::control
