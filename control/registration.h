#pragma once
// The control's registry entries: its class, ProgIDs, AppID and type library, written below
// the classes key of a hive (Software\Classes) and removed again.

#include <string>

#include "service/platform/com/com.h"
#include "service/platform/com/registry.h"

namespace quilmark::control {

using RegistrationHive = platform::RegistryHive;

// The classes key below the root of either hive.
inline constexpr const char* kClassesKey = "Software\\Classes";

// Writes every entry with `modulePath` as the server's file (the loaded module's path by
// default). E_ACCESSDENIED when the hive may not be written, SELFREG_E_CLASS on any other
// failure.
HRESULT RegisterServer(RegistrationHive hive, const std::string& modulePath = "");

// Removes the entries; keys that hold other writers' values or subkeys stay. S_OK also when
// nothing was registered.
HRESULT UnregisterServer(RegistrationHive hive);

}  // namespace quilmark::control
