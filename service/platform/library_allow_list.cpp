#include "service/platform/library_allow_list.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "service/common/ascii.h"
#include "service/platform/file_owners.h"
#include "service/platform/page_paths.h"

namespace quilmark::platform {

namespace {

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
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
            inSection =
                EqualsIgnoreAsciiCase(Trim(text.substr(1, text.size() - 2)), SectionName(kind));
            continue;
        }
        if (inSection) entries.emplace_back(text);
    }
    return entries;
}

bool IsBelowAny(const std::string& path, const std::vector<std::string>& folders,
                std::string& folder) {
    for (const std::string& candidate : folders) {
        if (IsAtOrBelow(path, candidate)) {
            folder = candidate;
            return true;
        }
    }
    return false;
}

std::mutex currentMutex;
std::shared_ptr<const LibraryAllowList> current;

}  // namespace

LibraryListSource LibraryListInForce() {
    const char* named = std::getenv(kLibraryListVariable);
    if (named != nullptr && *named != '\0') return {named, false};
    return {kInstalledLibraryList, true};
}

LibraryAllowList::LibraryAllowList(LibraryListSource source, std::vector<std::string> neverFrom)
    : source_(std::move(source)) {
    // Folders are compared by their real paths, as the libraries are; one that does not exist
    // yet holds nothing to refuse, and is kept as named in case it is made later.
    for (std::string& folder : neverFrom) {
        if (folder.empty()) continue;
        std::string real = RealPath(folder);
        neverFrom_.push_back(real.empty() ? std::move(folder) : std::move(real));
    }
}

std::string LibraryAllowList::ListRefusal() const {
    const std::string real = RealPath(source_.file);
    if (real.empty()) return "no library list at " + source_.file;
    std::string folder;
    if (IsBelowAny(real, neverFrom_, folder)) {
        return "library list " + source_.file + " lies in " + folder + ", which requests write";
    }
    if (source_.rootOnly) {
        if (std::string why = WhyChangeable(real, Changers::kRootOnly); !why.empty()) {
            return "library list " + source_.file + " refused: " + why;
        }
    }
    return {};
}

LibraryAllowList::Decision LibraryAllowList::Check(LibraryKind kind,
                                                   const std::string& requested) const {
    Decision decision;
    if (requested.empty()) {
        decision.reason = "no library named";
        return decision;
    }
    if (std::string why = ListRefusal(); !why.empty()) {
        decision.reason = "library " + requested + " refused: " + why;
        return decision;
    }
    const std::vector<std::string> entries = ReadSection(source_.file, kind);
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
            "library " + requested + " is not listed in " + section + " of " + source_.file;
        return decision;
    }

    const std::string real = RealPath(requested);
    if (real.empty()) {
        decision.reason = "library " + requested + " cannot be found";
        return decision;
    }
    std::string folder;
    if (IsBelowAny(real, neverFrom_, folder)) {
        decision.reason = "library " + requested + " lies in " + folder + ", which requests write";
        return decision;
    }
    for (const std::string& entry : entries) {
        if (entry.find('/') == std::string::npos) continue;
        if (RealPath(entry) == real) {
            if (std::string why = WhyChangeable(real, Changers::kNotThisAccount); !why.empty()) {
                decision.reason = "library " + requested + " refused: " + why;
                return decision;
            }
            decision.allowed = true;
            decision.loadPath = real;
            return decision;
        }
    }
    decision.reason =
        "library " + requested + " is not listed in " + section + " of " + source_.file;
    return decision;
}

std::vector<std::string> LibraryAllowList::Listed(LibraryKind kind) const {
    if (!ListRefusal().empty()) return {};
    return ReadSection(source_.file, kind);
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
