#pragma once
// The layer's registry: two hives, the machine's and the current user's, each a text file of
// keys and string values. Key paths are backslash-separated below the hive's root (for
// example "Software\Classes\CLSID\{...}") and, as on Windows, compare without regard to
// (ASCII) case; a value's name "" is the key's default value.
//
// Files: the machine hive is $QUILMARK_REGISTRY_MACHINE, else
// /var/lib/orvex-quilmark/registry/machine.reg; the user hive is $QUILMARK_REGISTRY_USER,
// else <profile root>/registry/user.reg. A file that does not exist is an empty hive.
//
// File format, one key per section, keys with no values included:
//   [Software\Classes\CLSID\{ECE4542B-EC82-47EB-BFD0-5899A0180FEC}]
//   @="OrvexDravikPCom Class"
//   "AppID"="{3314E157-DC24-4197-9B71-99701216C2AC}"
// Names and values are UTF-8 between double quotes, with \\, \", \n and \r escaped; lines
// starting with ";" are comments.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark::platform {

enum class RegistryHive { kMachine, kCurrentUser };

enum class RegistryStatus {
    kOk,
    kAccessDenied,  // the hive file or its folder may not be written
    kBadFile,       // the hive file is not in the format above; it is left untouched
    kNoProfile,     // no profile root for the user hive
    kFailed,        // any other read or write failure
};

// The file of `hive`; nullopt only for the user hive without a profile root.
std::optional<std::string> RegistryHiveFile(RegistryHive hive);

// The keys and values of one hive, in memory.
class RegistryKeys {
  public:
    // The text of a hive file; nullopt when it is not in the format.
    static std::optional<RegistryKeys> Parse(std::string_view text);
    std::string Serialize() const;

    bool KeyExists(std::string_view path) const;
    std::optional<std::string> GetValue(std::string_view key, std::string_view name) const;
    // Names of the direct subkeys of `key` and of its values, in order without regard to case.
    std::vector<std::string> SubKeys(std::string_view key) const;
    std::vector<std::string> ValueNames(std::string_view key) const;
    bool empty() const { return keys_.empty(); }

    // Create `path` and its missing parents; false for a malformed path (an empty name or a
    // control character in a name).
    bool CreateKey(std::string_view path);
    bool SetValue(std::string_view key, std::string_view name, std::string_view value);
    // False when there was nothing to delete.
    bool DeleteValue(std::string_view key, std::string_view name);
    // Deletes `path` with its values when it has no subkeys; false when it is absent or has
    // subkeys.
    bool DeleteKey(std::string_view path);
    // Deletes `path` with everything below it; false when it is absent.
    bool DeleteTree(std::string_view path);

  private:
    struct CaseLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    struct Key {
        std::map<std::string, std::string, CaseLess> values;
    };
    // Every key by its full path (a parent sorts before its subkeys).
    std::map<std::string, Key, CaseLess> keys_;
};

// Reads a hive; an absent file gives an empty hive.
RegistryStatus ReadRegistryHive(RegistryHive hive, RegistryKeys* keys);

// Reads the hive, lets `change` edit it, and writes it back in one step that replaces the file
// whole, under an exclusive lock so that two writers take turns. A damaged file is not
// overwritten (kBadFile).
RegistryStatus UpdateRegistryHive(RegistryHive hive,
                                  const std::function<void(RegistryKeys&)>& change);

}  // namespace quilmark::platform
