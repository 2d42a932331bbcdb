#include "service/platform/library_allow_list.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmark::platform {

namespace {

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

const char* SectionName(LibraryKind kind) {
    return kind == LibraryKind::kSkfProvider ? "skf" : "extension";
}

// The entries of one section, in file order; nothing when the file cannot be read.
std::vector<std::string> ReadSection(const std::string& file, LibraryKind kind) {
    std::vector<std::string> entries;
    std::ifstream in(file);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string_view text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[' && text.back() == ']') {
            inSection = SameLetters(Trim(text.substr(1, text.size() - 2)), SectionName(kind));
            continue;
        }
        if (inSection) entries.emplace_back(text);
    }
    return entries;
}

// The real path of an existing file, links followed; empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

bool IsBelow(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size()) return false;
    return path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::mutex currentMutex;
std::shared_ptr<const LibraryAllowList> current;

}  // namespace

LibraryAllowList::LibraryAllowList(std::string listFile, std::string neverFrom)
    : listFile_(std::move(listFile)), neverFrom_(std::move(neverFrom)) {
    // The folder is compared by its real path, as the libraries are; a folder that does not
    // exist yet holds nothing to refuse.
    if (std::string real = RealPath(neverFrom_); !real.empty()) neverFrom_ = std::move(real);
}

LibraryAllowList::Decision LibraryAllowList::Check(LibraryKind kind,
                                                   const std::string& requested) const {
    Decision decision;
    if (requested.empty()) {
        decision.reason = "no library named";
        return decision;
    }
    const std::vector<std::string> entries = ReadSection(listFile_, kind);
    const std::string section = std::string("[") + SectionName(kind) + "]";

    if (requested.find('/') == std::string::npos) {
        for (const std::string& entry : entries) {
            if (entry == requested) {
                decision.allowed = true;
                decision.loadPath = requested;
                return decision;
            }
        }
        decision.reason =
            "library " + requested + " is not listed in " + section + " of " + listFile_;
        return decision;
    }

    const std::string real = RealPath(requested);
    if (real.empty()) {
        decision.reason = "library " + requested + " cannot be found";
        return decision;
    }
    if (IsBelow(real, neverFrom_)) {
        decision.reason = "library " + requested + " lies in the cache folder " + neverFrom_;
        return decision;
    }
    for (const std::string& entry : entries) {
        if (entry.find('/') == std::string::npos) continue;
        if (RealPath(entry) == real) {
            decision.allowed = true;
            decision.loadPath = real;
            return decision;
        }
    }
    decision.reason = "library " + requested + " is not listed in " + section + " of " + listFile_;
    return decision;
}

std::vector<std::string> LibraryAllowList::Listed(LibraryKind kind) const {
    return ReadSection(listFile_, kind);
}

void SetLibraryAllowList(std::shared_ptr<const LibraryAllowList> list) {
    std::lock_guard lock(currentMutex);
    current = std::move(list);
}

std::shared_ptr<const LibraryAllowList> CurrentLibraryAllowList() {
    std::lock_guard lock(currentMutex);
    return current;
}

}  // namespace quilmark::platform
