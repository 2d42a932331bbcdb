#include "service/platform/com/registry.h"

#include <cerrno>
#include <cstdlib>

#include "service/common/ascii.h"
#include "service/common/octets.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/known_folders.h"

namespace quilmark::platform {

namespace {

constexpr const char* kDefaultMachineHive = "/var/lib/orvex-quilmark/registry/machine.reg";
constexpr const char* kHeader = "; Orvex Quilmark registry hive\n";

// A well-formed key path: names separated by single backslashes, none empty, no control
// characters (they would break the file's line structure).
bool ValidPath(std::string_view path) {
    if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
    char previous = 0;
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (c == '\\' && previous == '\\') return false;
        previous = c;
    }
    return true;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text at the start of `text` and advances past it; nullopt when malformed.
std::optional<std::string> Unquote(std::string_view& text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

RegistryStatus StatusFromErrno() {
    return errno == EACCES || errno == EPERM || errno == EROFS ? RegistryStatus::kAccessDenied
                                                               : RegistryStatus::kFailed;
}

}  // namespace

bool RegistryKeys::CaseLess::operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

std::optional<RegistryKeys> RegistryKeys::Parse(std::string_view text) {
    RegistryKeys keys;
    std::string current;
    bool inKey = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return std::nullopt;
            current = std::string(line.substr(1, line.size() - 2));
            if (!keys.CreateKey(current)) return std::nullopt;
            inKey = true;
            continue;
        }
        if (!inKey) return std::nullopt;
        std::string name;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            auto quoted = Unquote(line);
            if (!quoted) return std::nullopt;
            name = std::move(*quoted);
        }
        if (line.empty() || line.front() != '=') return std::nullopt;
        line.remove_prefix(1);
        auto value = Unquote(line);
        if (!value || !line.empty()) return std::nullopt;
        keys.SetValue(current, name, *value);
    }
    return keys;
}

std::string RegistryKeys::Serialize() const {
    std::string out = kHeader;
    for (const auto& [path, key] : keys_) {
        out += "\n[" + path + "]\n";
        for (const auto& [name, value] : key.values) {
            out += (name.empty() ? std::string("@") : Quote(name)) + "=" + Quote(value) + "\n";
        }
    }
    return out;
}

bool RegistryKeys::KeyExists(std::string_view path) const {
    return keys_.find(path) != keys_.end();
}

std::optional<std::string> RegistryKeys::GetValue(std::string_view key,
                                                  std::string_view name) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    auto value = found->second.values.find(name);
    if (value == found->second.values.end()) return std::nullopt;
    return value->second;
}

std::vector<std::string> RegistryKeys::SubKeys(std::string_view key) const {
    // Below `key` lie exactly the paths from key + "\" up to key + "]" ("]" follows "\").
    std::string first = std::string(key) + "\\";
    std::string last = std::string(key) + "]";
    std::vector<std::string> names;
    for (auto it = keys_.lower_bound(first); it != keys_.end() && CaseLess{}(it->first, last);
         ++it) {
        std::string_view rest = std::string_view(it->first).substr(first.size());
        if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

std::vector<std::string> RegistryKeys::ValueNames(std::string_view key) const {
    std::vector<std::string> names;
    auto found = keys_.find(key);
    if (found == keys_.end()) return names;
    for (const auto& [name, value] : found->second.values) names.push_back(name);
    return names;
}

bool RegistryKeys::CreateKey(std::string_view path) {
    if (!ValidPath(path)) return false;
    for (size_t at = path.find('\\'); at != std::string_view::npos; at = path.find('\\', at + 1)) {
        keys_.try_emplace(std::string(path.substr(0, at)));
    }
    keys_.try_emplace(std::string(path));
    return true;
}

bool RegistryKeys::SetValue(std::string_view key, std::string_view name, std::string_view value) {
    if (!CreateKey(key)) return false;
    auto& values = keys_.find(key)->second.values;
    auto found = values.find(name);
    if (found != values.end()) {
        found->second = std::string(value);
    } else {
        values.emplace(std::string(name), std::string(value));
    }
    return true;
}

bool RegistryKeys::DeleteValue(std::string_view key, std::string_view name) {
    auto found = keys_.find(key);
    if (found == keys_.end()) return false;
    auto value = found->second.values.find(name);
    if (value == found->second.values.end()) return false;
    found->second.values.erase(value);
    return true;
}

bool RegistryKeys::DeleteKey(std::string_view path) {
    auto found = keys_.find(path);
    if (found == keys_.end() || !SubKeys(path).empty()) return false;
    keys_.erase(found);
    return true;
}

bool RegistryKeys::DeleteTree(std::string_view path) {
    auto found = keys_.find(path);
    if (found == keys_.end()) return false;
    std::string first = std::string(path) + "\\";
    std::string last = std::string(path) + "]";
    keys_.erase(keys_.lower_bound(first), keys_.lower_bound(last));
    keys_.erase(keys_.find(path));
    return true;
}

std::optional<std::string> RegistryHiveFile(RegistryHive hive) {
    const char* setting = std::getenv(hive == RegistryHive::kMachine ? "QUILMARK_REGISTRY_MACHINE"
                                                                     : "QUILMARK_REGISTRY_USER");
    if (setting && *setting) return std::string(setting);
    if (hive == RegistryHive::kMachine) return std::string(kDefaultMachineHive);
    auto root = ProfileRoot();
    if (!root) return std::nullopt;
    return *root + "/registry/user.reg";
}

namespace {

RegistryStatus ReadHiveFile(const std::string& path, RegistryKeys* keys) {
    if (!FileExists(path)) {
        *keys = RegistryKeys();
        return RegistryStatus::kOk;
    }
    auto bytes = crypt::ReadWholeFile(path);
    if (!bytes) return StatusFromErrno();
    auto parsed = RegistryKeys::Parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) return RegistryStatus::kBadFile;
    *keys = std::move(*parsed);
    return RegistryStatus::kOk;
}

}  // namespace

RegistryStatus ReadRegistryHive(RegistryHive hive, RegistryKeys* keys) {
    auto path = RegistryHiveFile(hive);
    if (!path) return RegistryStatus::kNoProfile;
    return ReadHiveFile(*path, keys);
}

RegistryStatus UpdateRegistryHive(RegistryHive hive,
                                  const std::function<void(RegistryKeys&)>& change) {
    auto path = RegistryHiveFile(hive);
    if (!path) return RegistryStatus::kNoProfile;
    // The machine hive is readable by everyone, the user's hive by its owner alone.
    bool machine = hive == RegistryHive::kMachine;
    size_t slash = path->rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !MakeFolders(path->substr(0, slash), machine ? 0755 : 0700)) {
        return StatusFromErrno();
    }
    crypt::FileLock lock(*path + ".lock");
    if (!lock.locked()) return StatusFromErrno();
    RegistryKeys keys;
    RegistryStatus status = ReadHiveFile(*path, &keys);
    if (status != RegistryStatus::kOk) return status;
    change(keys);
    std::string text = keys.Serialize();
    if (!crypt::WriteFileAtomically(*path, AsOctets(text), machine ? 0644 : 0600)) {
        return StatusFromErrno();
    }
    return RegistryStatus::kOk;
}

}  // namespace quilmark::platform
